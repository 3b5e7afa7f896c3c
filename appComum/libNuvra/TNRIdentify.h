#pragma once
#include "TPlatCOM.h"
#include "TPlatHASH.h"
#include "TPlatStringJSON.h"

enum { NR_IDENTIFY_TEXT_SIZE = 100 };

// The machine's identity: the dna (SHA-256 of host, user, disk and processor facts, as 64
// upper-case hexadecimal characters) and the identity document {"dna","hostname","user"}.
class TNRIdentify {
public:
    char ProcessorName[NR_IDENTIFY_TEXT_SIZE];
    char ProcessorId[NR_IDENTIFY_TEXT_SIZE];
    char DiskProduct[NR_IDENTIFY_TEXT_SIZE];
    char DiskVendor[NR_IDENTIFY_TEXT_SIZE];
    char DiskSerial[NR_IDENTIFY_TEXT_SIZE];
    char HostName[NR_IDENTIFY_TEXT_SIZE];
    char UserName[NR_IDENTIFY_TEXT_SIZE];
    // digestHexAscii is the dna; null until a successful Update.
    TPlatHASH hashDNA;
    // TextJSON is the identity text; null until a successful Update.
    TPlatStringJSON jsonIdentify;

    TNRIdentify();
    ~TNRIdentify();
    TNRIdentify(const TNRIdentify &) = delete;
    TNRIdentify &operator=(const TNRIdentify &) = delete;

    // Zero-fills the seven texts. Always 1.
    int Clear();
    // Gathers the facts and builds the dna and the identity document.
    int Update();

private:
    int Gather();
    int BuildIdentity();
};
