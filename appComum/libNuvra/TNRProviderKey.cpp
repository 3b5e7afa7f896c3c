#include "TNRProviderKey.h"

#include <cstring>

#include "TNuvra.h"
#include "TPlatTrace.h"
#include "nrAppGlobal.h"

TNRProviderKey::TNRProviderKey()
    : KeyType(0), CertificateKey(nullptr), ProvSession(nullptr), KeyPadding(TKP_PAD_PKCS1),
      KeyPaddingPKCS1Type(TKS1_Type1_PrivateKey), AlgId(CALG_RSA_SIGN), LastIsEncrypt(0), LastIsUsePrivateKey(0),
      LastKeyPadding(0), LastKeyPaddingPKCS1Type(0)
{
    TRACE_0();
    memset(TokenLocal, 0, sizeof TokenLocal);
    TDataEncryptDecrypt::Clear();
}

TNRProviderKey::~TNRProviderKey()
{
    TRACE_0();
    // The signing token of the connection may be this object's copy: it goes with it.
    if (nrNuvra && nrNuvra->Conex.TokenSign.Value == TokenLocal)
        nrNuvra->Conex.TokenSign.Clear();
    SecureZeroMemory(TokenLocal, sizeof TokenLocal);
    TDataEncryptDecrypt::Clear();
}
