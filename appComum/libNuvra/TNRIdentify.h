#pragma once
#include "TPlatCOM.h"
#include "TPlatHASH.h"
#include "TPlatStringJSON.h"

class TQRCode;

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
    // The QR code of the identity text, in the desktop program only (SetQRCode); null in the
    // other deliverables, which never draw one. Owned.
    TQRCode *QRCode;

    TNRIdentify();
    ~TNRIdentify();
    TNRIdentify(const TNRIdentify &) = delete;
    TNRIdentify &operator=(const TNRIdentify &) = delete;

    // Zero-fills the seven texts and empties the QR code. Always 1.
    int Clear();
    // Gathers the facts and builds the dna and the identity document; with a QR code, its
    // text becomes the identity text and the drawing's outcome is the result.
    int Update();
    // Gives the identity its QR code (the identity owns it; a former one is destroyed); the
    // next Update fills it.
    void SetQRCode(TQRCode *qrCode);

private:
    int Gather();
    int BuildIdentity();
    int UpdateQRCode();
};
