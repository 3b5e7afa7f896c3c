#pragma once
#include "TArvoAppConfigField.h"
#include "TArvoList.h"

class TArvoRegedit;

enum {
    CONFIG_GRUPO_GERAL = 0,
    CONFIG_GRUPO_LOG = 1,
};

// Base of the configuration: named variables bound to members, kept in the registry.
class TArvoAppConfig {
public:
    char *AppPath;
    int LOG_Enabled;
    int LOG_Level;
    int LOG_TypeOut;
    int LOG_HeadInfo;
    int LOG_Flush;
    char *LOG_FilePath;
    TArvoList *listFields;
    TArvoRegedit *regedit;

    TArvoAppConfig();
    virtual ~TArvoAppConfig();
    TArvoAppConfig(const TArvoAppConfig &) = delete;
    TArvoAppConfig &operator=(const TArvoAppConfig &) = delete;

    virtual int Load(int groups);
    virtual int Save(int groups);
    virtual const char *GetValueStr(const char *name);
    virtual int GetValueInt(const char *name);
    virtual const char *GetValueData(const char *name, int *lenData);
    virtual int SetValueInt(const char *name, int value);
    virtual int SetValueStr(const char *name, const char *text);
    virtual int SetValueData(const char *name, const void *data, int lenData);

    // Text (type 1) or binary (type 3) variable.
    int SetVariable(int group, char **slot, const char *name, const char *defaultText, int type);
    // Number variable (type 4).
    int SetVariable(int group, int *slot, const char *name, int defaultNumber);
    void ConfigDebug();

protected:
    TArvoAppConfigField *FindField(const char *name);
    int AddField(TArvoAppConfigField *field);
    int LoadField(TArvoAppConfigField *field);
    // Takes a stored value of the given registry type as the variable's value; a value whose
    // type does not fit the variable (or text that is no number) leaves it at its default.
    int ApplyStored(TArvoAppConfigField *field, unsigned int typeFound, const char *data, unsigned int len);
    int SaveField(TArvoAppConfigField *field);
    static int IsSelected(const TArvoAppConfigField *field, int groups);
};
