/*
 * Holds one configuration value: a number for type 4, a zero-terminated byte copy for the others.
 * After each change, Bind copies it into the bound member. The name is duplicated here and freed
 * by the destructor, while the default text is kept as the given pointer.
 */
#include "TArvoAppConfigField.h"

#include <cstdlib>
#include <cstring>

#include "TPlatTrace.h"

TArvoAppConfigField::TArvoAppConfigField(int grupo, void *slot, const char *fieldName, const char *defText,
                                         int defNumber, int fieldType)
    : valueBuffer(nullptr), number(0), length(0), defaultText(defText), defaultNumber(defNumber), boundSlot(slot),
      group(grupo), name(strdup(fieldName ? fieldName : "")), type(fieldType)
{
    TRACE_L("name=[%s] group=[%d] type=[%d]", name ? name : "", group, type);
}

TArvoAppConfigField::~TArvoAppConfigField()
{
    TRACE_L();
    free(valueBuffer);
    free(name);
}

void TArvoAppConfigField::Bind()
{
    if (!boundSlot)
        return;
    // A text member then points into this field's buffer, valid only until the next SetData or the
    // field's destruction.
    if (IsNumber())
        *static_cast<int *>(boundSlot) = number;
    else
        *static_cast<char **>(boundSlot) = valueBuffer;
}

int TArvoAppConfigField::SetData(const void *data, int lenData)
{
    TRACE_L("name=[%s] lenData=[%d]", name ? name : "", lenData);
    if (lenData < 0 || (lenData > 0 && !data))
        return TRACE_RET(0);
    // One extra zeroed byte terminates the copy: 3 bytes "abc" take a 4-byte block.
    char *copy = static_cast<char *>(calloc((size_t)lenData + 1, 1));
    if (!copy)
        return TRACE_RET(0);
    if (lenData > 0)
        memcpy(copy, data, (size_t)lenData);
    free(valueBuffer);
    valueBuffer = copy;
    length = lenData;
    Bind();
    return TRACE_RET(1);
}

int TArvoAppConfigField::SetNumber(int value)
{
    number = value;
    Bind();
    return 1;
}

int TArvoAppConfigField::SetDefault()
{
    if (IsNumber())
        return SetNumber(defaultNumber);
    const char *text = defaultText ? defaultText : "";
    return SetData(text, (int)strlen(text));
}

unsigned int TArvoAppConfigField::RegType() const
{
    // The type codes are the registry's own (REG_SZ, REG_BINARY, REG_DWORD).
    return (unsigned int)type;
}
