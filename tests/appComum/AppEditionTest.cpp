/*
 * Checks that AppEdition_FormatTexts returns 1 and builds the shown name as "Orbel " plus the
 * deliverable tag, using the process's own tag when given null, while the IPC, provider and DLL
 * names stay fixed.
 */
#include <cstring>

#include "AppEdition.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class AppEditionTest : public OrbelTest {};

TEST_F(AppEditionTest, DerivedTextsNameTheDeliverableAndTheCustomer)
{
    struct {
        const char *deliverable;
        const char *show;
    } cases[] = {
        {"NRKeyCSP", "Orbel NRKeyCSP"},
        {"NRKeyKSP", "Orbel NRKeyKSP"},
        {"Desktop", "Orbel Desktop"},
        {"Update", "Orbel Update"},
        {nullptr, "Orbel Tests"}, // the process's own tag
    };
    for (const auto &c : cases) {
        // Filling the name with 'x' first keeps the previous case's text from passing this one.
        memset(APP_NOME_SHOW, 'x', sizeof APP_NOME_SHOW);
        EXPECT_EQ(1, AppEdition_FormatTexts(c.deliverable));
        EXPECT_STREQ(c.show, APP_NOME_SHOW);
        // These names are checked for every deliverable, so they must not vary with it.
        EXPECT_STREQ("IPC_Orbel", APP_IPC_NAME);
        EXPECT_STREQ("Arvo Base Cryptographic Provider - Mirex", NR_CSP_NAME);
        EXPECT_STREQ("Arvo Key Storage Provider - Mirex", NR_KSP_NAME);
        EXPECT_STREQ("Arvo_NRCSP_Mirex.dll", NR_CSP_DLL);
        EXPECT_STREQ("Arvo_NRKSP_Mirex.dll", NR_KSP_DLL);
    }
}

} // namespace
