/*
 * Resolves the CSP entry points of a provider library by name into a CspExports table, so tests
 * can call them directly, and unloads the library when the table is destroyed. Load loads the
 * module first and then looks up each export in turn. The table is usable only when Load returned
 * true.
 */
#include "CspExports.h"

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// The cast through void* turns the FARPROC into the exact pointer type of the field. A missing
// export leaves the field null and records a non-fatal failure that names it.
template <class F> bool Find(HMODULE module, const char *name, F *function)
{
    *function = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    EXPECT_NE(nullptr, *function) << name << " is not exported";
    return *function != nullptr;
}

} // namespace

bool CspExports::Load(const std::string &path)
{
    module = LoadLibraryA(path.c_str());
    if (!module) {
        ADD_FAILURE() << "LoadLibrary " << path << ": " << GetLastError();
        return false;
    }
    // Using &= rather than && keeps looking after a miss, so every absent export gets its own
    // failure message.
    bool all = true;
    all &= Find(module, "CPAcquireContext", &AcquireContext);
    all &= Find(module, "CPCreateHash", &CreateHash);
    all &= Find(module, "CPDecrypt", &Decrypt);
    all &= Find(module, "CPDeriveKey", &DeriveKey);
    all &= Find(module, "CPDestroyHash", &DestroyHash);
    all &= Find(module, "CPDestroyKey", &DestroyKey);
    all &= Find(module, "CPDuplicateHash", &DuplicateHash);
    all &= Find(module, "CPDuplicateKey", &DuplicateKey);
    all &= Find(module, "CPEncrypt", &Encrypt);
    all &= Find(module, "CPExportKey", &ExportKey);
    all &= Find(module, "CPGenKey", &GenKey);
    all &= Find(module, "CPGenRandom", &GenRandom);
    all &= Find(module, "CPGetHashParam", &GetHashParam);
    all &= Find(module, "CPGetKeyParam", &GetKeyParam);
    all &= Find(module, "CPGetProvParam", &GetProvParam);
    all &= Find(module, "CPGetUserKey", &GetUserKey);
    all &= Find(module, "CPHashData", &HashData);
    all &= Find(module, "CPHashSessionKey", &HashSessionKey);
    all &= Find(module, "CPImportKey", &ImportKey);
    all &= Find(module, "CPReleaseContext", &ReleaseContext);
    all &= Find(module, "CPSetHashParam", &SetHashParam);
    all &= Find(module, "CPSetKeyParam", &SetKeyParam);
    all &= Find(module, "CPSetProvParam", &SetProvParam);
    all &= Find(module, "CPSignHash", &SignHash);
    all &= Find(module, "CPVerifySignature", &VerifySignature);
    return all;
}

CspExports::~CspExports()
{
    if (module)
        FreeLibrary(module);
}

} // namespace testsupport
