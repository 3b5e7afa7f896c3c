#pragma once

// The edition record compiled into every deliverable (all four carry the same values).
struct TAppEdition {
    unsigned char reservado[13]; // every byte 0x9F; read by nobody
    int APP_COD_CLIENTE;         // the edition's number: index of its header and splash images
    char APP_NOME[100];          // product name
    char APP_NOME_CLIENTE[100];  // customer name
    char APP_HOST_CLIENTE[100];  // first label of the service's host name
};

extern const TAppEdition appEdition;

// The service domain, copied whole (terminator included) into TModAppConfig::HostDomain.
enum { APP_HOST_DOMAIN_SIZE = 18 };
extern const char APP_HOST_DOMAIN[APP_HOST_DOMAIN_SIZE];

// The deliverable's own name ("Desktop", "Update", "NRKeyCSP", "NRKeyKSP"): the tag of
// its log file name and the second word of APP_NOME_SHOW. Each program or library sets it
// before its start-up.
extern const char *TMOD_SIGLA_SHOW;

// Texts derived from the edition record, filled by AppEdition_FormatTexts at the process
// start-up and only read afterwards.
enum { APP_EDITION_TEXT_SIZE = 256 };
extern char APP_NOME_SHOW[APP_EDITION_TEXT_SIZE]; // "<APP_NOME> <deliverable>": title and User-Agent
extern char APP_IPC_NAME[APP_EDITION_TEXT_SIZE];  // pipe channel of the installation
extern char NR_CSP_NAME[APP_EDITION_TEXT_SIZE];   // CryptoAPI provider name
extern char NR_KSP_NAME[APP_EDITION_TEXT_SIZE];   // key storage provider name
extern char NR_CSP_DLL[APP_EDITION_TEXT_SIZE];    // CSP library file name
extern char NR_KSP_DLL[APP_EDITION_TEXT_SIZE];    // KSP library file name

// Formats the six texts for this deliverable (null: TMOD_SIGLA_SHOW). Returns 1.
int AppEdition_FormatTexts(const char *deliverableName);
