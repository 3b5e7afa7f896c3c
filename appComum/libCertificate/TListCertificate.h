#pragma once
#include "TArvoList.h"

class TCertificate;

// Owning list of certificates, searchable by name, serial number, fingerprint and modulus CRC.
class TListCertificate {
public:
    TArvoList List;

    TListCertificate();
    ~TListCertificate();
    TListCertificate(const TListCertificate &) = delete;
    TListCertificate &operator=(const TListCertificate &) = delete;

    int Add(TCertificate *certificate);
    TCertificate *AddNewCert();
    TCertificate *Get(int index);
    int Count();
    int Clear();
    // Removes the certificate at index and destroys it.
    int Delete(int index);
    // The first certificate matching exactly the criteria given: CertName (and only with
    // NeedCertName; without it that name excludes), SerialNumber, PrintSHA1, KeyModuleCRC32 (0: none).
    // A text criterion given empty matches nothing, and without any criterion to match (an
    // excluded name alone is none) nothing is found.
    TCertificate *Search(const char *CertName, int NeedCertName, const char *SerialNumber, const char *PrintSHA1,
                         unsigned int KeyModuleCRC32);
};
