#pragma once

// Variable types and their registry forms.
enum {
    CONFIG_TYPE_TEXT = 1,   // REG_SZ
    CONFIG_TYPE_BINARY = 3, // REG_BINARY
    CONFIG_TYPE_NUMBER = 4, // REG_DWORD
};

// One configuration variable, bound to a member variable of the configuration object.
class TArvoAppConfigField {
public:
    char *valueBuffer;
    int number;
    int length;
    const char *defaultText;
    int defaultNumber;
    void *boundSlot;
    int group;
    char *name;
    int type;

    TArvoAppConfigField(int grupo, void *slot, const char *fieldName, const char *defText, int defNumber, int fieldType);
    ~TArvoAppConfigField();
    TArvoAppConfigField(const TArvoAppConfigField &) = delete;
    TArvoAppConfigField &operator=(const TArvoAppConfigField &) = delete;

    // Replaces the value by a copy of lenData bytes (text gets a zero byte behind them).
    int SetData(const void *data, int lenData);
    int SetNumber(int value);
    // Back to the default given at registration.
    int SetDefault();
    int IsNumber() const { return type == CONFIG_TYPE_NUMBER; }
    // The registry value type of this variable.
    unsigned int RegType() const;

private:
    void Bind();
};
