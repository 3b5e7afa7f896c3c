/*
 * Holds the edition record and the service domain, and at start-up derives the window title, the
 * pipe name and the two provider names and library file names from that record.
 * AppEdition_FormatTexts writes the six fixed 256-byte buffers with snprintf, which cuts a long
 * text short but always ends it with a terminator.
 */
#include "AppEdition.h"

#include <cstdio>

#include "TPlatTrace.h"

const TAppEdition appEdition = {
    {0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F, 0x9F},
    0,
    "Orbel",
    "Mirex",
    "mirex",
};

const char APP_HOST_DOMAIN[APP_HOST_DOMAIN_SIZE] = "orbelnet.example";

const char *TMOD_SIGLA_SHOW = "Desktop";

char APP_NOME_SHOW[APP_EDITION_TEXT_SIZE];
char APP_IPC_NAME[APP_EDITION_TEXT_SIZE];
char NR_CSP_NAME[APP_EDITION_TEXT_SIZE];
char NR_KSP_NAME[APP_EDITION_TEXT_SIZE];
char NR_CSP_DLL[APP_EDITION_TEXT_SIZE];
char NR_KSP_DLL[APP_EDITION_TEXT_SIZE];

int AppEdition_FormatTexts(const char *deliverableName)
{
    TRACE_0("deliverableName=[%s]", deliverableName ? deliverableName : "");
    // A null name falls back to TMOD_SIGLA_SHOW, and a null TMOD_SIGLA_SHOW falls back to "". With
    // "Update", APP_NOME_SHOW becomes "<APP_NOME> Update"; with "" it ends in a trailing space.
    const char *deliverable = deliverableName ? deliverableName : (TMOD_SIGLA_SHOW ? TMOD_SIGLA_SHOW : "");
    snprintf(APP_NOME_SHOW, sizeof APP_NOME_SHOW, "%s %s", appEdition.APP_NOME, deliverable);
    snprintf(APP_IPC_NAME, sizeof APP_IPC_NAME, "IPC_%s", appEdition.APP_NOME);
    snprintf(NR_CSP_NAME, sizeof NR_CSP_NAME, "Arvo Base Cryptographic Provider - %s", appEdition.APP_NOME_CLIENTE);
    snprintf(NR_KSP_NAME, sizeof NR_KSP_NAME, "Arvo Key Storage Provider - %s", appEdition.APP_NOME_CLIENTE);
    snprintf(NR_KSP_DLL, sizeof NR_KSP_DLL, "Arvo_NRKSP_%s.dll", appEdition.APP_NOME_CLIENTE);
    snprintf(NR_CSP_DLL, sizeof NR_CSP_DLL, "Arvo_NRCSP_%s.dll", appEdition.APP_NOME_CLIENTE);
    return TRACE_RET(1);
}
