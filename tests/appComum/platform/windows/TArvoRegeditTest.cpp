/*
 * Tests TArvoRegedit against the real registry. A default instance works on HKEY_LOCAL_MACHINE
 * under BASE with a general group. SetGrupoName binds a numeric id to a subkey of BASE in the 32-
 * or 64-bit view, and RegSetValueW and RegQueryValueW route each value by id to that group's key.
 * The TestSupport helpers read the raw keys back to check where a value landed and that the other
 * view stayed untouched.
 */
#include <cstring>

#include "TArvoRegedit.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Path under the root where the general group's values go; every group subkey in these tests hangs
// below it.
const char *const BASE = "SOFTWARE\\Arvo\\Orbel";

class TArvoRegeditTest : public OrbelTest {};

TEST_F(TArvoRegeditTest, ConstructionOpensTheGeneralGroupInThe32BitView)
{
    // A default-constructed instance uses HKEY_LOCAL_MACHINE and has already created BASE in the
    // 32-bit view only, before any value is written.
    TArvoRegedit reg;
    EXPECT_EQ(HKEY_LOCAL_MACHINE, reg.root);
    EXPECT_STREQ(BASE, reg.basePath);
    // Id -1 asks for the general group, whose label is its name in brackets.
    TArvoRegeditGrupo *g = reg.GetGrupo(-1, false);
    ASSERT_NE(nullptr, g);
    EXPECT_STREQ("[GERAL]", g->label);
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, BASE, KEY_WOW64_32KEY));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, BASE, KEY_WOW64_64KEY));
}

TEST_F(TArvoRegeditTest, ValuesLandInTheGroupKeyOfItsView)
{
    struct Case {
        int id;
        const char *name;
        unsigned int view;
        const char *key;      // where the value must be
        REGSAM otherView;     // where it must not be
    } cases[] = {
        {1, "Log", KEY_WOW64_32KEY, "SOFTWARE\\Arvo\\Orbel\\Log", KEY_WOW64_64KEY},
        {10, "Conex", KEY_WOW64_64KEY, "SOFTWARE\\Arvo\\Orbel\\Conex", KEY_WOW64_32KEY},
        {7, "SemGrupo", KEY_WOW64_32KEY, "SOFTWARE\\Arvo\\Orbel\\SemGrupo", KEY_WOW64_64KEY},
    };
    TArvoRegedit reg;
    for (const Case &c : cases) {
        ASSERT_TRUE(reg.SetGrupoName(c.id, c.name, c.view)) << c.name;
        // Each value differs by id (id 10 gives 0x100A), so a read from the wrong group's key
        // cannot match by chance.
        DWORD value = 0x1000u + (DWORD)c.id;
        // All three cases use the same value name, so only the group routing keeps them apart.
        ASSERT_TRUE(reg.RegSetValueW("Valor", c.id, REG_DWORD, &value, sizeof value)) << c.name;
        DWORD read = 0;
        EXPECT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, c.key, "Valor", c.view, &read)) << c.name;
        EXPECT_EQ(value, read) << c.name;
        // The same path in the other view must not hold the value, since the two registry views
        // are separate trees.
        EXPECT_FALSE(RegReadDword(HKEY_LOCAL_MACHINE, c.key, "Valor", c.otherView, &read)) << c.name;
    }
}

TEST_F(TArvoRegeditTest, AnIdWithoutGroupUsesTheGeneralGroup)
{
    TArvoRegedit reg;
    const char text[] = "C:\\Arvo\\";
    // Id 0 was never given a group, so the value goes to BASE itself; the size passed includes the
    // terminating null.
    ASSERT_TRUE(reg.RegSetValueW("AppPath", 0, REG_SZ, text, sizeof text));
    std::string read;
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, BASE, "AppPath", KEY_WOW64_32KEY, &read));
    EXPECT_EQ(text, read);

    unsigned int len = 0;
    // With a null buffer the call only reports the stored size: 8 characters of "C:\Arvo\" plus
    // the null gives 9.
    ASSERT_TRUE(reg.RegQueryValueW("AppPath", 0, REG_SZ, nullptr, &len)) << "size first";
    EXPECT_EQ(sizeof text, len);
    char buf[64] = {};
    // Id 42 has no group either, so it reads the same general key; len carries the size from the
    // first call in.
    ASSERT_TRUE(reg.RegQueryValueW("AppPath", 42, REG_SZ, buf, &len));
    EXPECT_STREQ(text, buf);
    // A missing value makes the call return false rather than an empty result.
    EXPECT_FALSE(reg.RegQueryValueW("NaoExiste", 0, REG_SZ, nullptr, &len));
}

TEST_F(TArvoRegeditTest, SecondNameForAnIdKeepsTheFirstKey)
{
    TArvoRegedit reg;
    ASSERT_TRUE(reg.SetGrupoName(1, "Log", KEY_WOW64_32KEY));
    // The call still reports success, but the group keeps its first name and its key.
    EXPECT_TRUE(reg.SetGrupoName(1, "Outro", KEY_WOW64_32KEY));
    EXPECT_STREQ("[Log]", reg.GetGrupo(1, false)->label);
    DWORD one = 1;
    ASSERT_TRUE(reg.RegSetValueW("LOG_Enabled", 1, REG_DWORD, &one, sizeof one));
    DWORD read = 0;
    EXPECT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Arvo\\Orbel\\Log", "LOG_Enabled", KEY_WOW64_32KEY, &read));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Arvo\\Orbel\\Outro", KEY_WOW64_32KEY));
}

TEST_F(TArvoRegeditTest, CurrentUserGroupPerCertificate)
{
    TArvoRegedit reg(HKEY_CURRENT_USER);
    // This group is named after a certificate identifier and, with HKEY_CURRENT_USER as root,
    // lands under the user hive.
    ASSERT_TRUE(reg.SetGrupoName(GRUPO_NAME_CERTIFICATE, "0A1B2C", KEY_WOW64_64KEY));
    const unsigned char token[] = {'t', 'o', 'k'};
    ASSERT_TRUE(reg.RegSetValueW("Token", GRUPO_NAME_CERTIFICATE, REG_BINARY, token, sizeof token));
    std::string read;
    DWORD type = 0;
    // The binary value comes back as raw bytes, and its stored type is checked as well.
    ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, "SOFTWARE\\Arvo\\Orbel\\0A1B2C", "Token", KEY_WOW64_64KEY, &read, &type));
    EXPECT_EQ(std::string("tok"), read);
    EXPECT_EQ((DWORD)REG_BINARY, type);
}

TEST_F(TArvoRegeditTest, DeleteGrupoNameRemovesTheKeyOfTheChosenView)
{
    TArvoRegedit reg;
    ASSERT_TRUE(reg.SetGrupoName(1, "Log", KEY_WOW64_32KEY));
    ASSERT_TRUE(reg.SetGrupoName(2, "Log64", KEY_WOW64_64KEY));
    // With the 64-bit flag the delete looks only in that view, where "Log" does not exist, so it
    // fails and the 32-bit key survives.
    EXPECT_FALSE(reg.DeleteGrupoName(1, "Log", true)) << "not in the 64-bit view";
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Arvo\\Orbel\\Log", KEY_WOW64_32KEY));
    EXPECT_TRUE(reg.DeleteGrupoName(1, "Log", false));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Arvo\\Orbel\\Log", KEY_WOW64_32KEY));
    EXPECT_TRUE(reg.DeleteGrupoName(2, "Log64", true));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Arvo\\Orbel\\Log64", KEY_WOW64_64KEY));
    // Deleting removes the key but keeps the id-to-group record held by the instance.
    EXPECT_NE(nullptr, reg.GetGrupo(1, false)) << "the record stays";
}

TEST_F(TArvoRegeditTest, FailedDeleteIsLogged)
{
    // Captures what is logged during the test, so that the single failure line can be checked.
    LogCapture log(271, 0);
    TArvoRegedit reg;
    EXPECT_FALSE(reg.DeleteGrupoName(5, "NaoExiste", false));
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    // The message must start the line (find returns 0); resultTmp holds the registry call's return
    // code, where 2 is the system code for a key that was not found.
    EXPECT_EQ(0u, lines[0].find("Falha no RegDeleteKeyExA ao apagar RegNameGrupo=[SOFTWARE\\Arvo\\Orbel\\NaoExiste], "
                                "resultTmp=[2]"))
        << lines[0];
}

} // namespace
