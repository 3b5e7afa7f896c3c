/*
 * Tests how TArvoAppConfig reads and writes its settings under HKEY_LOCAL_MACHINE in the 32-bit
 * registry view. Most tests follow one pattern: seed or remove registry values with the
 * TestSupport helpers, construct a config (construction reads the values and stores defaults for
 * missing ones), then compare the bound members, the by-name getters and what the registry holds
 * afterwards. Load(group) writes the current member values back for settings missing from the
 * chosen group, and Save writes members changed through SetValue*. The log tests create the global
 * platDebug before the config and delete the config first. They then look for the log file in
 * AppPath or LOG_FilePath.
 */
#include <aclapi.h>

#include <regex>

#include "TArvoAppConfig.h"
#include "TPlatDebug.h"
#include "TPlatTrace.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// AppPath is stored directly under BASE, and the LOG_* values are stored under its Log subkey.
// Every access in these tests adds KEY_WOW64_32KEY, so every check reads the same view the class
// writes.
const char *const BASE = "SOFTWARE\\Arvo\\Orbel";
const char *const LOG_KEY = "SOFTWARE\\Arvo\\Orbel\\Log";

class TArvoAppConfigTest : public OrbelTest {};

// No value is seeded here, so the members and registry values checked below can only have come
// from the constructor's defaults.
TEST_F(TArvoAppConfigTest, FirstLoadCreatesEveryVariableWithItsDefault)
{
    TArvoAppConfig config;
    EXPECT_STREQ("C:\\Arvo\\008\\", config.AppPath);
    EXPECT_STREQ("", config.LOG_FilePath);

    // The defaults must reach the registry as REG_SZ, not only the members; each read also checks
    // the stored type.
    std::string text;
    DWORD type = 0;
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, &text, &type));
    EXPECT_EQ("C:\\Arvo\\008\\", text);
    EXPECT_EQ((DWORD)REG_SZ, type);
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_FilePath", KEY_WOW64_32KEY, &text, &type));
    EXPECT_EQ("", text);
    EXPECT_EQ((DWORD)REG_SZ, type);

    // Each row checks one DWORD default in three places: the stored registry value, the bound
    // member and GetValueInt. The member is copied when the array is built, so it holds the value
    // the constructor left.
    struct {
        const char *name;
        DWORD value;
        int member;
    } numbers[] = {
        {"LOG_Enabled", 0, config.LOG_Enabled}, {"LOG_Level", 271, config.LOG_Level},
        {"LOG_TypeOut", 1, config.LOG_TypeOut}, {"LOG_Flush", 1, config.LOG_Flush},
        {"LOG_HeadInfo", 7, config.LOG_HeadInfo},
    };
    for (const auto &n : numbers) {
        // 0xDEAD seeds the output so that a read which returns true without filling it still fails
        // the equality check.
        DWORD read = 0xDEAD;
        EXPECT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, LOG_KEY, n.name, KEY_WOW64_32KEY, &read)) << n.name;
        EXPECT_EQ(n.value, read) << n.name;
        EXPECT_EQ((int)n.value, n.member) << n.name;
        EXPECT_EQ((int)n.value, config.GetValueInt(n.name)) << n.name;
    }
    // The 64-bit view of BASE must not exist, which shows the constructor wrote only through
    // KEY_WOW64_32KEY.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, BASE, KEY_WOW64_64KEY)) << "settings live in the 32-bit view";
}

// Seeded values replace their defaults. LOG_HeadInfo is not seeded, so it still gets its default
// of 7.
TEST_F(TArvoAppConfigTest, ExistingValuesAreReadAndKept)
{
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, "D:\\Dados"));
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Level", KEY_WOW64_32KEY, 15));
    TArvoAppConfig config;
    EXPECT_STREQ("D:\\Dados", config.AppPath);
    EXPECT_EQ(15, config.LOG_Level);
    EXPECT_EQ(7, config.LOG_HeadInfo);
    DWORD read = 0;
    // Reading LOG_Level back shows the constructor did not replace the existing 15 with the
    // default 271.
    ASSERT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Level", KEY_WOW64_32KEY, &read));
    EXPECT_EQ(15u, read);
}

// SetValue* changes only the members. After the stored values are deleted by hand, Load recreates
// the missing values of the chosen group from the current members (3 and E:\Outro), not from the
// defaults.
TEST_F(TArvoAppConfigTest, LoadRecreatesMissingValuesOfTheSelectedGroups)
{
    TArvoAppConfig config;
    config.SetValueInt("LOG_Level", 3);
    config.SetValueStr("AppPath", "E:\\Outro");
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, BASE, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key));
    RegDeleteValueA(key, "AppPath");
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, LOG_KEY, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key));
    RegDeleteValueA(key, "LOG_Level");
    RegCloseKey(key);

    // CONFIG_GRUPO_LOG restores LOG_Level. AppPath, which is outside that group, is still missing
    // afterwards.
    EXPECT_EQ(1, config.Load(CONFIG_GRUPO_LOG));
    DWORD read = 0;
    EXPECT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Level", KEY_WOW64_32KEY, &read));
    EXPECT_EQ(3u, read) << "the current value is written back";
    std::string text;
    EXPECT_FALSE(RegReadString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, &text)) << "group 0 not selected";

    EXPECT_EQ(1, config.Load(0));
    EXPECT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, &text));
    EXPECT_EQ("E:\\Outro", text);
}

// For unknown names, GetValueInt returns -1, GetValueStr and GetValueData return "INVALID_FIELD",
// and both setters return 0. Matching is exact, so "log_level" does not find LOG_Level.
TEST_F(TArvoAppConfigTest, GettersAndSettersByName)
{
    TArvoAppConfig config;
    EXPECT_EQ(-1, config.GetValueInt("NaoExiste"));
    EXPECT_STREQ("INVALID_FIELD", config.GetValueStr("NaoExiste"));
    EXPECT_STREQ("INVALID_FIELD", config.GetValueStr("log_level")) << "names are case-sensitive";
    // 77 is a sentinel: for an unknown name, GetValueData must leave *len untouched.
    int len = 77;
    EXPECT_STREQ("INVALID_FIELD", config.GetValueData("NaoExiste", &len));
    EXPECT_EQ(77, len);
    EXPECT_EQ(0, config.SetValueInt("NaoExiste", 1));
    EXPECT_EQ(0, config.SetValueStr("NaoExiste", "x"));

    EXPECT_EQ(1, config.SetValueStr("LOG_FilePath", "C:\\logs"));
    EXPECT_STREQ("C:\\logs", config.LOG_FilePath) << "the bound member follows";
    EXPECT_STREQ("C:\\logs", config.GetValueStr("LOG_FilePath"));
    EXPECT_STREQ("C:\\logs", config.GetValueData("LOG_FilePath", &len));
    // len is the text length without its terminator: C:\logs has 7 characters.
    EXPECT_EQ(7, len);
    EXPECT_EQ(1, config.SetValueInt("LOG_Enabled", 1));
    EXPECT_EQ(1, config.LOG_Enabled);

    // The registry still holds the "" the constructor stored. Save(0) is what writes both
    // LOG_FilePath and LOG_Enabled from the members.
    std::string text;
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_FilePath", KEY_WOW64_32KEY, &text));
    EXPECT_EQ("", text) << "nothing is written before Save";
    EXPECT_EQ(1, config.Save(0));
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_FilePath", KEY_WOW64_32KEY, &text));
    EXPECT_EQ("C:\\logs", text);
    DWORD read = 0;
    EXPECT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Enabled", KEY_WOW64_32KEY, &read));
    EXPECT_EQ(1u, read);
}

// Stores a value of any registry type, as an administrator or another program might.
void WriteRaw(const char *key, const char *name, DWORD type, const std::string &data)
{
    HKEY k;
    // RegCreateKeyExA opens the key, or creates it if it is missing, so the write works whether or
    // not the Log key exists yet.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                                             nullptr, &k, nullptr));
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE *>(data.data()), (DWORD)data.size()));
    RegCloseKey(k);
}

// The stored bytes and type of a value.
std::string ReadRaw(const char *key, const char *name, DWORD *type)
{
    // 256 bytes is larger than any case's data. On success the API sets len to the number of bytes
    // it returned, so embedded and trailing zeros survive into the result.
    char buf[256] = {};
    DWORD len = sizeof buf;
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS)
        return "(no key)";
    LONG r = RegQueryValueExA(k, name, nullptr, type, reinterpret_cast<BYTE *>(buf), &len);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::string(buf, len) : "(no value)";
}

std::string Dword(DWORD value)
{
    // Returns the DWORD's bytes as they sit in memory. On little-endian x86 these are the same
    // four bytes a REG_DWORD holding that value stores.
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// Each case stores one raw value of a chosen type and builds a config. It then checks the value
// the config took, whether the invalid-value error naming the variable was logged, that Load(0)
// still returns 1, and that the stored bytes and type were not touched.
TEST_F(TArvoAppConfigTest, StoredValuesAreTakenByTheirRegistryType)
{
    // The digit 1 followed by its terminator, the usual form of REG_SZ data.
    const std::string sz1("1\0", 2);
    struct Case {
        const char *what;
        const char *name;
        DWORD type;
        std::string data;
        // The value GetValueInt must return. A REG_DWORD of 0xFFFFFFFF comes back as -1 through
        // the int. The text 4294967296 is 2^32, one more than a DWORD can hold, so it is rejected
        // and the default 271 is used.
        int number;       // number variables
        const char *text; // text variables
        // When true, the variable falls back to its default (271 for LOG_Level, "" for
        // LOG_FilePath) and the error line naming it must appear.
        bool logged;      // the value does not fit and its default is used
    } cases[] = {
        {"a number as REG_SZ", "LOG_Enabled", REG_SZ, sz1, 1, nullptr, false},
        {"a number as REG_SZ with spaces and sign", "LOG_Level", REG_SZ, std::string(" -15\0", 5), -15, nullptr, false},
        {"a number as REG_EXPAND_SZ", "LOG_Level", REG_EXPAND_SZ, std::string("16\0", 3), 16, nullptr, false},
        {"a number as REG_SZ without terminator", "LOG_Level", REG_SZ, "17", 17, nullptr, false},
        {"text that is no number", "LOG_Level", REG_SZ, std::string("x1\0", 3), 271, nullptr, true},
        {"a number past 32 bits", "LOG_Level", REG_SZ, std::string("4294967296\0", 11), 271, nullptr, true},
        {"an empty REG_SZ for a number", "LOG_Level", REG_SZ, std::string("\0", 1), 271, nullptr, true},
        {"REG_BINARY for a number", "LOG_Level", REG_BINARY, Dword(15), 271, nullptr, true},
        {"a short REG_DWORD", "LOG_Level", REG_DWORD, std::string("\x0F\x00", 2), 271, nullptr, true},
        {"REG_QWORD for a number", "LOG_Level", REG_QWORD, Dword(15) + Dword(0), 271, nullptr, true},
        {"REG_DWORD", "LOG_Level", REG_DWORD, Dword(0xFFFFFFFFu), -1, nullptr, false},
        {"REG_SZ", "LOG_FilePath", REG_SZ, std::string("C:\\l\0", 5), 0, "C:\\l", false},
        {"REG_EXPAND_SZ for text", "LOG_FilePath", REG_EXPAND_SZ, std::string("%TEMP%\0", 7), 0, "%TEMP%", false},
        {"REG_DWORD for text", "LOG_FilePath", REG_DWORD, Dword(5), 0, "", true},
        {"REG_MULTI_SZ for text", "LOG_FilePath", REG_MULTI_SZ, std::string("a\0b\0\0", 5), 0, "", true},
        {"REG_BINARY for text", "LOG_FilePath", REG_BINARY, "abc", 0, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The registry is reset for every case, so neither an earlier case's value nor the
        // defaults its constructor stored can carry over.
        ResetArvoRegistry();
        WriteRaw(LOG_KEY, c.name, c.type, c.data);
        // An AppPath of its own keeps a log that the value enables out of the shared folder.
        TempDir dir;
        ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, dir.Path()));
        {
            // The inner block destroys config and log before the stored value is read back below.
            LogCapture log(DEBUG_ERRO_0, 0);
            TArvoAppConfig config;
            if (c.text)
                EXPECT_STREQ(c.text, config.GetValueStr(c.name));
            else
                EXPECT_EQ(c.number, config.GetValueInt(c.name));
            std::string text = log.Text();
            EXPECT_EQ(c.logged, text.find(std::string("Valor do registro invalido para a variavel, name=[") + c.name +
                                          "]") != std::string::npos)
                << text;
            // Load(0) must still succeed although the stored value was unusable and its default is
            // used in memory.
            EXPECT_EQ(1, config.Load(0)) << "a value of another type is no failure";
        }
        // (the narrow registry functions hand out text with a terminator, stored or not)
        DWORD type = 0;
        std::string stored = ReadRaw(LOG_KEY, c.name, &type);
        std::string data = c.data;
        // Only REG_SZ data is trimmed, because "17" was stored with no terminator. REG_EXPAND_SZ
        // and REG_MULTI_SZ data must match byte for byte, terminators included.
        for (std::string *text : {&stored, &data})
            while (c.type == REG_SZ && !text->empty() && text->back() == 0)
                text->pop_back();
        // A value the config could not use is left as stored; for example, a REG_DWORD under
        // LOG_FilePath stays a REG_DWORD.
        EXPECT_EQ(data, stored) << "the stored value is left as it is";
        EXPECT_EQ(c.type, type);
    }
}

// Both keys are denied writing while the config is built. When LOG_Flush is missing its default
// cannot be stored, so Load(0) returns 0, and the log is started only when every log setting could
// be read.
TEST_F(TArvoAppConfigTest, ReadOnlyMachineSettingsAreStillRead)
{
    // What an installer left for an ordinary user, who may read the keys but not change them.
    struct Case {
        const char *what;
        bool flushStored;
    } cases[] = {
        {"LOG_Flush missing, in the middle of the list", false},
        {"every value stored", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetArvoRegistry();
        TempDir dir;
        ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, dir.Path()));
        // Three of the seeded values differ from their defaults: LOG_Enabled 1 instead of 0,
        // LOG_Level 15 instead of 271, and LOG_HeadInfo 3 instead of 7. Matching them proves they
        // came from the registry.
        ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Enabled", KEY_WOW64_32KEY, 1));
        ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Level", KEY_WOW64_32KEY, 15));
        ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_TypeOut", KEY_WOW64_32KEY, 1));
        if (c.flushStored) {
            ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Flush", KEY_WOW64_32KEY, 1));
        }
        ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_FilePath", KEY_WOW64_32KEY, ""));
        ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_HeadInfo", KEY_WOW64_32KEY, 3));
        {
            RegDenyWrite lockBase(HKEY_LOCAL_MACHINE, BASE, KEY_WOW64_32KEY);
            RegDenyWrite lockLog(HKEY_LOCAL_MACHINE, LOG_KEY, KEY_WOW64_32KEY);
            // Applied() must hold, and the probe open for KEY_SET_VALUE must be refused. Otherwise
            // the checks below would pass or fail for reasons unrelated to the denial.
            ASSERT_TRUE(lockBase.Applied() && lockLog.Applied());
            HKEY probe;
            ASSERT_EQ(ERROR_ACCESS_DENIED,
                      RegOpenKeyExA(HKEY_LOCAL_MACHINE, LOG_KEY, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &probe))
                << "the key must refuse writing";

            // platDebug must exist before the config, because GetLevel below shows that
            // construction is what sets the log level on it.
            platDebug = new TPlatDebug;
            TArvoAppConfig *config = new TArvoAppConfig;
            EXPECT_EQ(dir.Path(), config->AppPath);
            EXPECT_EQ(1, config->LOG_Enabled);
            EXPECT_EQ(15, config->LOG_Level);
            // 1 in both cases: when LOG_Flush is missing, its default of 1 is used in memory.
            EXPECT_EQ(1, config->LOG_Flush);
            EXPECT_EQ(3, config->LOG_HeadInfo) << "read whether or not a value before it was missing";
            // With LOG_Flush missing, Load(0) cannot store its default through the locked key and
            // returns 0; with every value stored there is nothing to write, so it returns 1.
            EXPECT_EQ(c.flushStored ? 1 : 0, config->Load(0)) << "a missing value cannot be stored";
            EXPECT_EQ(c.flushStored ? 15u : 0u, platDebug->GetLevel())
                << "the log is on only with all its settings read";

            // Save(0) must return 0 when writing is refused; the read after the block still finds
            // LOG_Level 15.
            config->SetValueInt("LOG_Level", 3);
            EXPECT_EQ(0, config->Save(0)) << "writing is refused, not a crash";
            delete config;
            delete platDebug;
            platDebug = nullptr;
        }
        // The log file exists only in the complete case, matching the GetLevel result above.
        EXPECT_EQ(c.flushStored, FileExists(dir.File("WIN32_Tests.log")));
        DWORD value = 0;
        // A LOG_Flush that was missing is still missing, because the denial kept its default from
        // being written.
        EXPECT_EQ(c.flushStored, RegReadDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Flush", KEY_WOW64_32KEY, &value));
        EXPECT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Level", KEY_WOW64_32KEY, &value));
        EXPECT_EQ(15u, value) << "nothing was written";
    }
}

// Sets up the registry so that the next configuration enables the log.
void EnableLog(const std::string &appPath, const std::string &logPath, int level = 271)
{
    // The default level argument is 271, the same value as the LOG_Level default.
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, appPath));
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_FilePath", KEY_WOW64_32KEY, logPath));
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Enabled", KEY_WOW64_32KEY, 1));
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Level", KEY_WOW64_32KEY, level));
}

// With only AppPath seeded, LOG_Enabled keeps its default of 0, so building and destroying a
// config must create no log file.
TEST_F(TArvoAppConfigTest, LogStaysOffUntilEnabled)
{
    TempDir dir;
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, dir.Path()));
    platDebug = new TPlatDebug;
    // The config is destroyed before platDebug, the order every log test here follows.
    delete new TArvoAppConfig;
    delete platDebug;
    platDebug = nullptr;
    EXPECT_FALSE(FileExists(dir.File("WIN32_Tests.log")));
}

// With LOG_FilePath empty, the log goes to AppPath. Its trailing backslash produces the doubled
// one in the expected path. With LOG_FilePath set, the file goes there instead.
TEST_F(TArvoAppConfigTest, LogFileGoesToLogFilePathOrElseAppPath)
{
    TempDir dir;
    std::string appPath = dir.Path() + "\\app\\";
    std::string logPath = dir.Path() + "\\logs";
    struct {
        std::string logSetting;
        std::string expectedFile;
    } cases[] = {
        {"", appPath + "\\WIN32_Tests.log"}, // the doubled backslash of a trailing one is accepted
        {logPath, logPath + "\\WIN32_Tests.log"},
    };
    for (const auto &c : cases) {
        // The registry is reset for every case, so the previous case's LOG_FilePath cannot carry
        // over.
        ResetArvoRegistry();
        EnableLog(appPath, c.logSetting);
        platDebug = new TPlatDebug;
        TArvoAppConfig *config = new TArvoAppConfig;
        delete config;
        delete platDebug;
        platDebug = nullptr;
        // The check runs only after both the config and platDebug have been deleted.
        EXPECT_TRUE(FileExists(c.expectedFile)) << c.expectedFile;
    }
}

// The file must start with these records in order: a bare header record, an empty line, the start
// banner, and the Enabled LOG line with the effective settings. Then come the open tag of the
// TRACE_0 scope, the error line, its close tag, and the config destructor's tag.
TEST_F(TArvoAppConfigTest, EnabledLogWritesTheStartRecordsAndTraceLines)
{
    TempDir dir;
    // 0x10F is 271, which the Enabled LOG line reports as LOG_Level=[271].
    EnableLog(dir.Path(), "", 0x10F);
    platDebug = new TPlatDebug;
    TArvoAppConfig *config = new TArvoAppConfig;
    {
        TRACE_0("hParentWnd=[%p]", (void *)nullptr);
        LOG_ERRO("ParentWin: Não foi encontrado a janela para ParentGetTitle, hParentWnd=[%p]\n", (void *)nullptr);
    }
    delete config;
    delete platDebug;
    platDebug = nullptr;

    std::string file = dir.File("WIN32_Tests.log");
    std::vector<std::string> lines = SplitLines(ReadFile(file));
    // Every record starts with the thread and process ids as upper-case hex of at least four
    // digits, followed by an 8-digit date, an underscore, 6 digits, a dot and 4 more digits.
    const std::string head = R"(\[TID_[0-9A-F]{4,}\]\[PID_[0-9A-F]{4,}\]\[\d{8}_\d{6}\.\d{4}\])";
    // Backslashes, dots and brackets in the path are escaped so the path is matched literally
    // inside the Enabled LOG pattern.
    std::string escapedFile = std::regex_replace(file, std::regex(R"([\\.\[\]])"), R"(\$&)");
    std::vector<std::string> patterns = {
        head + R"(\[DBINFO_0\]:)",
        "",
        head + R"(\[DBINFO_0\]:############################# START THE APPLICATION #############################)",
        head + R"(\[DBINFO_0\]:Enabled LOG: filePathLog=\[)" + escapedFile +
            R"(\], LOG_HeadInfo=\[7\], LOG_TypeOut=\[1\], LOG_Level=\[271\], LOG_Flush=\[1\])",
        head + R"(\[DBHEAD_0\]: <TArvoAppConfigTest_EnabledLogWritesTheStartRecordsAndTraceLines_Test::TestBody hParentWnd=\[0+\]>)",
        head + "\\[DBERRO_0\\]:  ParentWin: N\xE3o foi encontrado a janela para ParentGetTitle, hParentWnd=\\[0+\\]",
        head + R"(\[DBHEAD_0\]: </TArvoAppConfigTest_EnabledLogWritesTheStartRecordsAndTraceLines_Test::TestBody>)",
        head + R"(\[DBHEAD_0\]: <TArvoAppConfig::~TArvoAppConfig>)",
    };
    // Lines beyond the eight patterns are allowed; only the leading lines are matched, in order.
    ASSERT_GE(lines.size(), patterns.size()) << ReadFile(file);
    for (size_t i = 0; i < patterns.size(); i++)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << "line " << i << ": " << lines[i];
}

} // namespace
