#pragma once

// The edition record compiled into every deliverable.
struct TAppEdition {
    unsigned char reservado[13];
    int APP_COD_CLIENTE;
    char APP_NOME[100];
    char APP_NOME_CLIENTE[100];
    char APP_HOST_CLIENTE[100];
};

extern const TAppEdition appEdition;

// The deliverable's own name ("Desktop", "Update", "NRKeyCSP", "NRKeyKSP"): the tag of
// its log file name. Each program or library sets it before its start-up.
extern const char *TMOD_SIGLA_SHOW;
