#include <regex>

#include "TArvoAppConfig.h"
#include "TPlatDebug.h"
#include "TPlatTrace.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

const char *const BASE = "SOFTWARE\\Arvo\\Orbel";
const char *const LOG_KEY = "SOFTWARE\\Arvo\\Orbel\\Log";

class TArvoAppConfigTest : public OrbelTest {};

TEST_F(TArvoAppConfigTest, FirstLoadCreatesEveryVariableWithItsDefault)
{
    TArvoAppConfig config;
    EXPECT_STREQ("C:\\Arvo\\008\\", config.AppPath);
    EXPECT_STREQ("", config.LOG_FilePath);

    std::string text;
    DWORD type = 0;
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, &text, &type));
    EXPECT_EQ("C:\\Arvo\\008\\", text);
    EXPECT_EQ((DWORD)REG_SZ, type);
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_FilePath", KEY_WOW64_32KEY, &text, &type));
    EXPECT_EQ("", text);
    EXPECT_EQ((DWORD)REG_SZ, type);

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
        DWORD read = 0xDEAD;
        EXPECT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, LOG_KEY, n.name, KEY_WOW64_32KEY, &read)) << n.name;
        EXPECT_EQ(n.value, read) << n.name;
        EXPECT_EQ((int)n.value, n.member) << n.name;
        EXPECT_EQ((int)n.value, config.GetValueInt(n.name)) << n.name;
    }
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, BASE, KEY_WOW64_64KEY)) << "settings live in the 32-bit view";
}

TEST_F(TArvoAppConfigTest, ExistingValuesAreReadAndKept)
{
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, "D:\\Dados"));
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Level", KEY_WOW64_32KEY, 15));
    TArvoAppConfig config;
    EXPECT_STREQ("D:\\Dados", config.AppPath);
    EXPECT_EQ(15, config.LOG_Level);
    EXPECT_EQ(7, config.LOG_HeadInfo);
    DWORD read = 0;
    ASSERT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Level", KEY_WOW64_32KEY, &read));
    EXPECT_EQ(15u, read);
}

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

TEST_F(TArvoAppConfigTest, GettersAndSettersByName)
{
    TArvoAppConfig config;
    EXPECT_EQ(-1, config.GetValueInt("NaoExiste"));
    EXPECT_STREQ("INVALID_FIELD", config.GetValueStr("NaoExiste"));
    EXPECT_STREQ("INVALID_FIELD", config.GetValueStr("log_level")) << "names are case-sensitive";
    int len = 77;
    EXPECT_STREQ("INVALID_FIELD", config.GetValueData("NaoExiste", &len));
    EXPECT_EQ(77, len);
    EXPECT_EQ(0, config.SetValueInt("NaoExiste", 1));
    EXPECT_EQ(0, config.SetValueStr("NaoExiste", "x"));

    EXPECT_EQ(1, config.SetValueStr("LOG_FilePath", "C:\\logs"));
    EXPECT_STREQ("C:\\logs", config.LOG_FilePath) << "the bound member follows";
    EXPECT_STREQ("C:\\logs", config.GetValueStr("LOG_FilePath"));
    EXPECT_STREQ("C:\\logs", config.GetValueData("LOG_FilePath", &len));
    EXPECT_EQ(7, len);
    EXPECT_EQ(1, config.SetValueInt("LOG_Enabled", 1));
    EXPECT_EQ(1, config.LOG_Enabled);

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

// Sets up the registry so that the next configuration enables the log.
void EnableLog(const std::string &appPath, const std::string &logPath, int level = 271)
{
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, appPath));
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_FilePath", KEY_WOW64_32KEY, logPath));
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Enabled", KEY_WOW64_32KEY, 1));
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, LOG_KEY, "LOG_Level", KEY_WOW64_32KEY, level));
}

TEST_F(TArvoAppConfigTest, LogStaysOffUntilEnabled)
{
    TempDir dir;
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, dir.Path()));
    platDebug = new TPlatDebug;
    delete new TArvoAppConfig;
    delete platDebug;
    platDebug = nullptr;
    EXPECT_FALSE(FileExists(dir.File("WIN32_Tests.log")));
}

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
        ResetArvoRegistry();
        EnableLog(appPath, c.logSetting);
        platDebug = new TPlatDebug;
        TArvoAppConfig *config = new TArvoAppConfig;
        delete config;
        delete platDebug;
        platDebug = nullptr;
        EXPECT_TRUE(FileExists(c.expectedFile)) << c.expectedFile;
    }
}

TEST_F(TArvoAppConfigTest, EnabledLogWritesTheStartRecordsAndTraceLines)
{
    TempDir dir;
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
    const std::string head = R"(\[TID_[0-9A-F]{4,}\]\[PID_[0-9A-F]{4,}\]\[\d{8}_\d{6}\.\d{4}\])";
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
    ASSERT_GE(lines.size(), patterns.size()) << ReadFile(file);
    for (size_t i = 0; i < patterns.size(); i++)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << "line " << i << ": " << lines[i];
}

} // namespace
