#include "TPlatStringJSON.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "PlatRotinas.h"
#include "TArvoList.h"
#include "TArvoMemory.h"
#include "PlatMask.h"
#include "TPlatTrace.h"
#include "TValueJSON.h"

namespace {

// What the value being parsed is.
enum {
    VALUE_NONE,   // not started yet
    VALUE_QUOTED, // "text"
    VALUE_OBJECT, // {...}, kept as text
    VALUE_ARRAY,  // [...], kept as text
    VALUE_PLAIN,  // number, true, false, null: up to the next "," or "}"
};

} // namespace

TPlatStringJSON::TPlatStringJSON() : records(new TArvoList), IndiceAddArray(0), TextJSON(nullptr), IsScapeUnicode(0)
{
    TRACE_L();
}

TPlatStringJSON::~TPlatStringJSON()
{
    TRACE_L();
    Clear();
    delete records;
}

int TPlatStringJSON::Clear()
{
    TRACE_L();
    for (int countArray = 0; countArray < records->Count; countArray++) {
        TArvoList *values = static_cast<TArvoList *>(records->GetItem(countArray));
        if (!values)
            continue;
        for (int count = 0; count < values->Count; count++)
            delete static_cast<TValueJSON *>(values->GetItem(count));
        values->Clear();
        delete values;
    }
    records->Clear();
    free(TextJSON);
    TextJSON = nullptr;
    IndiceAddArray = 0;
    return TRACE_RET(1);
}

int TPlatStringJSON::NewArray()
{
    // Entry and exit records are written here rather than by TRACE_L: the exit record also
    // shows the object Add appends to from now on.
    char name[160] = "";
    int traced = platDebug && platDebug->IsEnabled(DEBUG_HEAD_L);
    if (traced) {
        TPlatDebug::FunctionName(__PRETTY_FUNCTION__, name, sizeof name);
        PLAT_LOG(DEBUG_HEAD_L, "<%s>\n", name);
    }

    int result = 0;
    TArvoList *values = new (std::nothrow) TArvoList;
    if (!values) {
        LOG_ERRO("Falha ao alocar memoria\n");
    } else if (!records->Add(values)) {
        LOG_ERRO("Falha ao adicionar o array, QtdArray=[%d]\n", records->Count);
        delete values;
    } else {
        IndiceAddArray = records->Count - 1;
        result = 1;
    }

    if (traced)
        PLAT_LOG(DEBUG_HEAD_L, "</%s result=[%d] IndiceAddArray=[%d]>\n", name, result, IndiceAddArray);
    return result;
}

int TPlatStringJSON::AddValue(const char *NameVar, const char *Value, const char *ScapeValue, int IsObjectValue)
{
    TRACE_L("NameVar=[%s] IsObjectValue=[%d]", NameVar ? NameVar : "", IsObjectValue);
    if (records->Count == 0 && !NewArray())
        return TRACE_RET(0);

    TValueJSON *valueJSON = new (std::nothrow) TValueJSON;
    if (!valueJSON) {
        LOG_ERRO("Falha ao alocar memoria\n");
        return TRACE_RET(0);
    }
    if (!valueJSON->SetValue(NameVar, Value, ScapeValue, IsObjectValue, IsScapeUnicode)) {
        delete valueJSON;
        return TRACE_RET(0);
    }
    TArvoList *values = GetListValue(IndiceAddArray);
    if (!values || !values->Add(valueJSON)) {
        LOG_ERRO("Falha ao adicionar o valor, IndiceAddArray=[%d] NameVar=[%s]\n", IndiceAddArray, NameVar);
        delete valueJSON;
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TPlatStringJSON::Add(const char *NameVar, const char *Value)
{
    TRACE_L("NameVar=[%s] Value=[%s]", NameVar ? NameVar : "", rot_MaskNamedValue(NameVar, Value));
    return TRACE_RET(AddValue(NameVar, Value, "\"", 0));
}

int TPlatStringJSON::Add(const char *NameVar, TPlatStringJSON *Value)
{
    TRACE_L("NameVar=[%s] Value=[%p]", NameVar ? NameVar : "", (void *)Value);
    if (!Value) {
        LOG_ERRO("Parametro invalido Value=[%p]\n", (void *)Value);
        return TRACE_RET(0);
    }
    if (!Value->EncodeJSON(1) || !Value->TextJSON) {
        LOG_ERRO("Falha ao criar JSON do value passado\n");
        return TRACE_RET(0);
    }
    return TRACE_RET(AddValue(NameVar, Value->TextJSON, nullptr, 1));
}

int TPlatStringJSON::EncodeJSON(int forceArray)
{
    TRACE_L("forceArray=[%d]", forceArray);
    free(TextJSON);
    TextJSON = nullptr;

    const int qtdArray = records->Count;
    const int isArray = forceArray || qtdArray > 1;
    TArvoMemory text;
    int ok = 1;
    if (isArray)
        ok = text.AddByte('[');
    else if (qtdArray == 0)
        ok = text.AddString("{}");

    for (int countArray = 0; ok && countArray < qtdArray; countArray++) {
        TArvoList *values = static_cast<TArvoList *>(records->GetItem(countArray));
        if (!values) {
            LOG_ERRO("Falha ao recuperar a lista countArray=[%d]\n", countArray);
            return TRACE_RET(0);
        }
        if (countArray > 0)
            ok = text.AddByte(',');
        ok = ok && text.AddByte('{');
        for (int count = 0; ok && count < values->Count; count++) {
            TValueJSON *ValueTmp = static_cast<TValueJSON *>(values->GetItem(count));
            if (!ValueTmp) {
                LOG_ERRO("Falha ao recuperar Valor, ValueTmp is NULL count=[%d]\n", count);
                return TRACE_RET(0);
            }
            if (count > 0)
                ok = text.AddByte(',');
            ok = ok && text.AddByte('"') && text.AddString(ValueTmp->NameVar ? ValueTmp->NameVar : "") &&
                 text.AddString("\":");
            if (!ok)
                break;
            if (!ValueTmp->Value) {
                ok = text.AddString("null");
                continue;
            }
            const char *scape = ValueTmp->ScapeValue ? ValueTmp->ScapeValue : "";
            ok = text.AddString(scape) && text.AddString(ValueTmp->Value) && text.AddString(scape);
        }
        ok = ok && text.AddByte('}');
    }
    if (ok && isArray)
        ok = text.AddByte(']');

    if (ok)
        TextJSON = strdup(text.Text());
    if (!TextJSON) {
        LOG_ERRO("Falha ao alocar memoria para o JSON, LenFileData=[%d]\n", (int)text.LenFileData);
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TPlatStringJSON::LoadFromMemory(const char *BuffInput)
{
    TRACE_L("BuffInput=[%p]", (const void *)BuffInput);
    Clear();
    if (!BuffInput) {
        LOG_ERRO("Parametro invalido BuffInput=[%p]\n", (const void *)BuffInput);
        return TRACE_RET(0);
    }

    // Names and values are cut out of a private copy; the caller's text stays as it is.
    size_t lenInput = strlen(BuffInput);
    if (lenInput > 0x7FFFFFF0u) {
        LOG_ERRO("Texto JSON muito grande, lenInput=[%u]\n", (unsigned int)lenInput);
        return TRACE_RET(0);
    }
    char *BuffParse = static_cast<char *>(malloc(lenInput + 1));
    if (!BuffParse) {
        LOG_ERRO("Falha ao alocar memoria, lenInput=[%d]\n", (int)lenInput);
        return TRACE_RET(0);
    }
    memcpy(BuffParse, BuffInput, lenInput + 1);
    int result = ParseJSON(BuffParse, (int)lenInput);
    free(BuffParse);

    if (result)
        result = EncodeJSON(0);
    return TRACE_RET(result);
}

int TPlatStringJSON::LoadFromMemory(const char *BuffInput, char FindFirstChar)
{
    TRACE_L("BuffInput=[%p] FindFirstChar=[%02X]", (const void *)BuffInput, (unsigned char)FindFirstChar);
    const char *BuffStart = (BuffInput && FindFirstChar) ? strchr(BuffInput, FindFirstChar) : nullptr;
    if (!BuffStart) {
        LOG_ERRO("Caractere inicial nao encontrado, FindFirstChar=[%02X]\n", (unsigned char)FindFirstChar);
        return TRACE_RET(0);
    }
    return TRACE_RET(LoadFromMemory(BuffStart));
}

int TPlatStringJSON::ParseJSON(char *BuffParse, int LenBuffParse)
{
    TRACE_L("LenBuffParse=[%d]", LenBuffParse);
    int StepParse = 0;
    int isArrayMode = 0;
    int posName = -1;     // first character of the member name
    int kindValue = VALUE_NONE;
    int posValue = -1;    // first character of the value text
    int posEndValue = -1; // the character just behind the value text
    int depth = 0;        // open brackets of a nested value
    int qtdAdded = 0;

    for (int count = 0; count < LenBuffParse; count++) {
        const char BuffAtual = BuffParse[count];
        int isInvalid = 0;
        int isEndMember = 0;

        switch (StepParse) {
        case 0: // expecting an object
            if (BuffAtual == '[' && !isArrayMode) {
                isArrayMode = 1;
            } else if (BuffAtual == '{') {
                if (!NewArray())
                    return TRACE_RET(0);
                StepParse = 1;
                posName = -1;
            } else if (BuffAtual != ' ') {
                isInvalid = 1;
            }
            break;

        case 1: // member name
            if (posName < 0) {
                if (BuffAtual == '"')
                    posName = count + 1;
                else if (BuffAtual != ' ')
                    isInvalid = 1;
            } else if (BuffAtual == '"') {
                BuffParse[count] = 0;
                StepParse = 2;
            }
            break;

        case 2:
            if (BuffAtual == ':') {
                StepParse = 3;
                kindValue = VALUE_NONE;
            } else if (BuffAtual != ' ') {
                isInvalid = 1;
            }
            break;

        case 3: // the value
            if (kindValue == VALUE_NONE) {
                if (BuffAtual == ' ')
                    break;
                posValue = count;
                if (BuffAtual == '"') {
                    kindValue = VALUE_QUOTED;
                    posValue = count + 1;
                } else if (BuffAtual == '{') {
                    kindValue = VALUE_OBJECT;
                    depth = 1;
                } else if (BuffAtual == '[') {
                    kindValue = VALUE_ARRAY;
                    depth = 1;
                } else {
                    kindValue = VALUE_PLAIN;
                }
                break;
            }
            if (kindValue == VALUE_QUOTED) {
                if (BuffAtual == '"') {
                    posEndValue = count;
                    StepParse = 4;
                }
            } else if (kindValue == VALUE_PLAIN) {
                if (BuffAtual == ',' || BuffAtual == '}') {
                    posEndValue = count;
                    isEndMember = 1;
                }
            } else {
                const char open = kindValue == VALUE_OBJECT ? '{' : '[';
                const char close = kindValue == VALUE_OBJECT ? '}' : ']';
                if (BuffAtual == open)
                    depth++;
                else if (BuffAtual == close && --depth == 0)
                    StepParse = 4;
            }
            break;

        case 4: // ending the member
            if (BuffAtual == ',' || BuffAtual == '}') {
                if (kindValue != VALUE_QUOTED)
                    posEndValue = count;
                isEndMember = 1;
            }
            break;

        case 5: // after an object in array mode
            if (BuffAtual == ',')
                StepParse = 0;
            else if (BuffAtual == ']')
                return TRACE_RET(1);
            else if (BuffAtual != ' ')
                isInvalid = 1;
            break;
        }

        if (isInvalid) {
            if (StepParse == 1)
                LOG_ERRO("Parse JSON, Caracteres Invalidos, StepParse=[%d], count=[%d], BuffAtual=[%c][%02X]\n",
                         StepParse, count, BuffAtual, (unsigned char)BuffAtual);
            else
                LOG_ERRO("Parse JSON, Caracteres invalido, StepParse=[%d], count=[%d], BuffAtual=[%c][%02X]\n",
                         StepParse, count, BuffAtual, (unsigned char)BuffAtual);
            return TRACE_RET(0);
        }
        if (!isEndMember)
            continue;

        // The name and the value end where their zero bytes go; both lie behind count or on it.
        BuffParse[posEndValue] = 0;
        const int isNested = kindValue == VALUE_OBJECT || kindValue == VALUE_ARRAY;
        if (!AddValue(BuffParse + posName, BuffParse + posValue, kindValue == VALUE_QUOTED ? "\"" : "", isNested)) {
            LOG_ERRO("Parse JSON, falha ao adicionar o valor, count=[%d]\n", count);
            return TRACE_RET(0);
        }
        qtdAdded++;
        kindValue = VALUE_NONE;
        if (BuffAtual == ',') {
            StepParse = 1;
            posName = -1;
        } else if (!isArrayMode) {
            return TRACE_RET(1);
        } else {
            StepParse = 5;
        }
    }

    // The text ended early: what was read is kept when it holds at least one member.
    if (qtdAdded == 0)
        LOG_ERRO("Parse JSON, fim do texto sem nenhum valor, StepParse=[%d]\n", StepParse);
    return TRACE_RET(qtdAdded > 0 ? 1 : 0);
}

TArvoList *TPlatStringJSON::GetListValue(int index)
{
    TRACE_L("index=[%d]", index);
    return TRACE_RET(static_cast<TArvoList *>(records->GetItem((unsigned int)index)));
}

int TPlatStringJSON::GetQtdArray()
{
    TRACE_L();
    return TRACE_RET(records->Count);
}

TValueJSON *TPlatStringJSON::GetValueJSON(int index, const char *NameVar)
{
    TRACE_L("index=[%d] NameVar=[%s]", index, NameVar ? NameVar : "");
    TArvoList *values = GetListValue(index);
    if (!values || !NameVar)
        return TRACE_RET((TValueJSON *)nullptr);

    // Kept in a block of its own: the upper-case texts are temporary.
    const char *upper = rot_AnsiUpperCase(NameVar);
    char *NameVarUpper = upper ? strdup(upper) : nullptr;
    if (!NameVarUpper) {
        LOG_ERRO("Falha ao alocar memoria, NameVar=[%s]\n", NameVar);
        return TRACE_RET((TValueJSON *)nullptr);
    }
    TValueJSON *found = nullptr;
    for (int count = 0; !found && count < values->Count; count++) {
        TValueJSON *ValueTmp = static_cast<TValueJSON *>(values->GetItem(count));
        if (!ValueTmp || !ValueTmp->NameVar)
            continue;
        const char *nameUpper = rot_AnsiUpperCase(ValueTmp->NameVar);
        if (nameUpper && strcmp(nameUpper, NameVarUpper) == 0)
            found = ValueTmp;
    }
    free(NameVarUpper);
    return TRACE_RET(found);
}

const char *TPlatStringJSON::GetValue(int index, const char *NameVar, const char *defaultValue)
{
    TRACE_L("index=[%d] NameVar=[%s]", index, NameVar ? NameVar : "");
    if (!NameVar)
        return TRACE_RET((const char *)nullptr);
    TValueJSON *valueJSON = GetValueJSON(index, NameVar);
    if (!valueJSON) {
        LOG_ERRO("Não foi encontrado a NameVar=[%s], retornando valor default\n", NameVar);
        return TRACE_RET(defaultValue);
    }
    return TRACE_RET((const char *)valueJSON->Value);
}

const char *TPlatStringJSON::GetValue(const char *NameVar)
{
    TRACE_L("NameVar=[%s]", NameVar ? NameVar : "");
    return TRACE_RET(GetValue(0, NameVar, nullptr));
}

int TPlatStringJSON::GetValue_Int(const char *NameVar, int defaultValue)
{
    TRACE_L("NameVar=[%s] defaultValue=[%d]", NameVar ? NameVar : "", defaultValue);
    char textDefault[16];
    snprintf(textDefault, sizeof textDefault, "%i", defaultValue);
    const char *text = GetValue(0, NameVar, textDefault);
    if (!text) {
        // A member holding null is no integer either.
        LOG_ERRO("Valor nulo para NameVar=[%s]\n", NameVar ? NameVar : "");
        throw EConvertError("null is not a valid integer value");
    }
    return TRACE_RET(rot_StrToInt(text));
}

double TPlatStringJSON::GetValue_Float(const char *NameVar, double defaultValue)
{
    TRACE_L("NameVar=[%s]", NameVar ? NameVar : "");
    const char *text = GetValue(0, NameVar, nullptr);
    if (!text)
        return defaultValue;
    return rot_TextToFloat(text);
}
