/*
 * Keeps a list of named configuration variables, each bound to a member of this object, and moves
 * them to and from the registry through TArvoRegedit. SetVariable creates a field that takes its
 * default at once, so the member is valid before anything is read. Load queries each selected
 * field and applies a stored value whose type fits. When the first query fails, it writes the
 * current value instead. The constructor names the log group and runs ConfigDebug, which registers
 * the path and log variables, loads them, creates the directories and, with logging enabled,
 * configures platDebug. The fields belong to this object and are deleted with it.
 */
#include "TArvoAppConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TArvoRegedit.h"
#include "TPlatTrace.h"

namespace {
// Returned by GetValueStr and GetValueData for a name that no field has.
const char *const INVALID_FIELD = "INVALID_FIELD";
}

TArvoAppConfig::TArvoAppConfig()
    : AppPath(nullptr), LOG_Enabled(0), LOG_Level(0), LOG_TypeOut(0), LOG_HeadInfo(0), LOG_Flush(0),
      LOG_FilePath(nullptr), listFields(new TArvoList), regedit(new TArvoRegedit)
{
    TRACE_0("TMOD_SIGLA_SHOW=[%s]", TMOD_SIGLA_SHOW);
    // Must come before ConfigDebug, whose Load reads the log group under this name, with the
    // 32-bit registry view flag.
    regedit->SetGrupoName(CONFIG_GRUPO_LOG, "Log", KEY_WOW64_32KEY);
    ConfigDebug();
}

TArvoAppConfig::~TArvoAppConfig()
{
    TRACE_0();
    // The list never owns its items, so each field is deleted here before the list drops the
    // pointers.
    for (int i = 0; i < listFields->Count; i++)
        delete static_cast<TArvoAppConfigField *>(listFields->GetItem(i));
    listFields->Clear();
    delete listFields;
    delete regedit;
}

void TArvoAppConfig::ConfigDebug()
{
    TRACE_0();
    // Each call sets the default at once, so AppPath and the LOG_ members hold usable values even
    // when the Load below fails.
    SetVariable(CONFIG_GRUPO_GERAL, &AppPath, "AppPath", "C:\\Arvo\\008\\", CONFIG_TYPE_TEXT);
    SetVariable(CONFIG_GRUPO_LOG, &LOG_Enabled, "LOG_Enabled", 0);
    SetVariable(CONFIG_GRUPO_LOG, &LOG_Level, "LOG_Level", 271);
    SetVariable(CONFIG_GRUPO_LOG, &LOG_TypeOut, "LOG_TypeOut", DEBUG_OUT_FILE);
    SetVariable(CONFIG_GRUPO_LOG, &LOG_Flush, "LOG_Flush", 1);
    SetVariable(CONFIG_GRUPO_LOG, &LOG_FilePath, "LOG_FilePath", "", CONFIG_TYPE_TEXT);
    SetVariable(CONFIG_GRUPO_LOG, &LOG_HeadInfo, "LOG_HeadInfo", 7);

    // Groups 0 selects every field. If any field fails to load or be stored, no directory is
    // created and logging stays unconfigured.
    if (!Load(0))
        return;
    CreatePath(AppPath);
    CreatePath(LOG_FilePath);
    if (LOG_Enabled == 0)
        return;

    TPlatDebugSettings settings;
    memset(&settings, 0, sizeof settings);
    settings.HeadInfo = LOG_HeadInfo;
    settings.TypeOut = LOG_TypeOut;
    settings.Level = LOG_Level;
    settings.Flush = LOG_Flush;
    // The log directory is LOG_FilePath unless it is empty, else AppPath. The file becomes
    // "<dir>\WIN32_<TMOD_SIGLA_SHOW>.log", cut to the size of settings.FilePath.
    const char *dir = (LOG_FilePath && LOG_FilePath[0]) ? LOG_FilePath : (AppPath ? AppPath : "");
    snprintf(settings.FilePath, sizeof settings.FilePath, "%s\\%s_%s.log", dir, rot_PlatformName(), TMOD_SIGLA_SHOW);
    if (!platDebug)
        return;
    platDebug->Config(1, &settings);
    LOG_INFO("\n\n");
    LOG_INFO("############################# START THE APPLICATION #############################\n");
    LOG_INFO("Enabled LOG: filePathLog=[%s], LOG_HeadInfo=[%d], LOG_TypeOut=[%d], LOG_Level=[%d], LOG_Flush=[%d]\n",
             settings.FilePath, LOG_HeadInfo, LOG_TypeOut, LOG_Level, LOG_Flush);
}

// A failed list Add deletes the field and returns 0. Names are not checked for duplicates;
// FindField returns the one registered first.
int TArvoAppConfig::AddField(TArvoAppConfigField *field)
{
    field->SetDefault();
    int ok = listFields->Add(field);
    if (!ok)
        delete field;
    return ok;
}

// Only the defaultText pointer is kept by the field, so the default string must outlive it.
int TArvoAppConfig::SetVariable(int group, char **slot, const char *name, const char *defaultText, int type)
{
    TRACE_L("group=[%d] name=[%s] type=[%d]", group, name ? name : "", type);
    return TRACE_RET(AddField(new TArvoAppConfigField(group, slot, name, defaultText, 0, type)));
}

int TArvoAppConfig::SetVariable(int group, int *slot, const char *name, int defaultNumber)
{
    TRACE_L("group=[%d] name=[%s] default=[%d]", group, name ? name : "", defaultNumber);
    return TRACE_RET(
        AddField(new TArvoAppConfigField(group, slot, name, nullptr, defaultNumber, CONFIG_TYPE_NUMBER)));
}

TArvoAppConfigField *TArvoAppConfig::FindField(const char *name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < listFields->Count; i++) {
        TArvoAppConfigField *f = static_cast<TArvoAppConfigField *>(listFields->GetItem(i));
        if (f && strcmp(f->name, name) == 0)
            return f;
    }
    return nullptr;
}

// Groups is a bit mask and 0 selects all. Because CONFIG_GRUPO_GERAL is 0, AppPath is selected
// only by groups 0. Load(CONFIG_GRUPO_LOG) picks just the log fields.
int TArvoAppConfig::IsSelected(const TArvoAppConfigField *field, int groups)
{
    return groups == 0 || (field->group & groups) != 0;
}

int TArvoAppConfig::SaveField(TArvoAppConfigField *field)
{
    // A number is written as the 4 bytes of the int.
    if (field->IsNumber())
        return regedit->RegSetValueW(field->name, field->group, field->RegType(), &field->number,
                                     sizeof field->number);
    const char *data = field->valueBuffer ? field->valueBuffer : "";
    unsigned int len = (unsigned int)field->length;
    // For "abc" (length 3), 4 bytes are written. A binary field writes exactly its length.
    if (field->type == CONFIG_TYPE_TEXT)
        len += 1; // the terminator belongs to a REG_SZ value
    return regedit->RegSetValueW(field->name, field->group, field->RegType(), data, len);
}

int TArvoAppConfig::ApplyStored(TArvoAppConfigField *field, unsigned int typeFound, const char *data,
                                unsigned int len)
{
    int isText = typeFound == REG_SZ || typeFound == REG_EXPAND_SZ;
    unsigned int lenText = len;
    // Trailing zero bytes of text types are dropped: "15" stored with its terminator, len 3, gives
    // lenText 2. REG_EXPAND_SZ text is taken as it is, not expanded.
    while (isText && lenText > 0 && data[lenText - 1] == 0)
        lenText--;
    if (field->IsNumber()) {
        if (typeFound == REG_DWORD && len == sizeof(DWORD)) {
            DWORD value = 0;
            memcpy(&value, data, sizeof value);
            return field->SetNumber((int)value);
        }
        // An embedded zero would cut the text short for rot_StrToInt, so such text falls to the
        // default. Text " 15" becomes 15; "x" throws and also falls through.
        if (isText && memchr(data, 0, lenText) == nullptr) {
            try {
                return field->SetNumber(rot_StrToInt(data));
            } catch (const EConvertError &) {
                // not a number: the default below
            }
        }
    } else if (field->type == CONFIG_TYPE_TEXT ? isText : typeFound == REG_BINARY) {
        return field->SetData(data, (int)lenText);
    }
    LOG_ERRO("Valor do registro invalido para a variavel, name=[%s] type=[%u] len=[%u]; usado o valor padrao\n",
             field->name, typeFound, len);
    // SetDefault normally returns 1, so a value of the wrong type still counts as loaded.
    return field->SetDefault();
}

int TArvoAppConfig::LoadField(TArvoAppConfigField *field)
{
    unsigned int len = 0;
    // The first query passes no buffer and only asks for the size. Any failure here, not only a
    // missing value, leads to a write.
    if (!regedit->RegQueryValueW(field->name, field->group, field->RegType(), nullptr, &len))
        return SaveField(field); // missing: the current value becomes the stored one

    // The extra zeroed bytes keep text data zero-terminated even when stored without a terminator,
    // which rot_StrToInt needs.
    char *data = static_cast<char *>(calloc((size_t)len + 4, 1));
    if (!data)
        return 0;
    unsigned int typeFound = REG_NONE;
    int ok = regedit->RegQueryValueW(field->name, field->group, field->RegType(), data, &len, &typeFound);
    if (ok)
        ok = ApplyStored(field, typeFound, data, len);
    free(data);
    return ok;
}

int TArvoAppConfig::Load(int groups)
{
    TRACE_L("groups=[%d]", groups);
    // Every selected variable is read, even after one that could not be read or stored (an
    // ordinary user cannot write the machine's settings): that one keeps its current value.
    int result = 1;
    for (int i = 0; i < listFields->Count; i++) {
        TArvoAppConfigField *f = static_cast<TArvoAppConfigField *>(listFields->GetItem(i));
        if (f && IsSelected(f, groups) && !LoadField(f))
            result = 0;
    }
    return TRACE_RET(result);
}

int TArvoAppConfig::Save(int groups)
{
    TRACE_L("groups=[%d]", groups);
    int result = 1;
    for (int i = 0; i < listFields->Count; i++) {
        TArvoAppConfigField *f = static_cast<TArvoAppConfigField *>(listFields->GetItem(i));
        if (f && IsSelected(f, groups))
            result = SaveField(f);
    }
    return TRACE_RET(result);
}

// The field's own buffer is returned, valid until its next SetData. A number field has no buffer
// and gives "".
const char *TArvoAppConfig::GetValueStr(const char *name)
{
    TRACE_L("name=[%s]", name ? name : "");
    TArvoAppConfigField *f = FindField(name);
    if (!f)
        return TRACE_RET_STR(INVALID_FIELD);
    return TRACE_RET_STR(f->valueBuffer ? f->valueBuffer : "");
}

int TArvoAppConfig::GetValueInt(const char *name)
{
    TRACE_L("name=[%s]", name ? name : "");
    TArvoAppConfigField *f = FindField(name);
    // An unknown name gives -1, the same as a stored -1.
    return TRACE_RET(f ? f->number : -1);
}

// An unknown name leaves *lenData untouched.
const char *TArvoAppConfig::GetValueData(const char *name, int *lenData)
{
    TRACE_L("name=[%s]", name ? name : "");
    TArvoAppConfigField *f = FindField(name);
    if (!f)
        return TRACE_RET(INVALID_FIELD);
    if (lenData)
        *lenData = f->length;
    return TRACE_RET(static_cast<const char *>(f->valueBuffer));
}

int TArvoAppConfig::SetValueInt(const char *name, int value)
{
    TRACE_L("name=[%s] value=[%d]", name ? name : "", value);
    TArvoAppConfigField *f = FindField(name);
    // Only the field and its member change; the registry changes on the next Save.
    return TRACE_RET(f ? f->SetNumber(value) : 0);
}

int TArvoAppConfig::SetValueStr(const char *name, const char *text)
{
    TRACE_L("name=[%s]", name ? name : "");
    if (!text)
        return TRACE_RET(0);
    // The length excludes the terminator; SaveField adds it back for text fields.
    return TRACE_RET(SetValueData(name, text, (int)strlen(text)));
}

int TArvoAppConfig::SetValueData(const char *name, const void *data, int lenData)
{
    TRACE_L("name=[%s] lenData=[%d]", name ? name : "", lenData);
    TArvoAppConfigField *f = FindField(name);
    return TRACE_RET(f ? f->SetData(data, lenData) : 0);
}
