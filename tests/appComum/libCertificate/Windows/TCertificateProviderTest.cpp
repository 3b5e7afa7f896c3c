/*
 * Tests how TCertificateProvider registers a key storage provider with its CSP alias and how it
 * removes them. A FakeCNG takes the place of the registration calls, so each status can be
 * scripted and the call order recorded. The fixture saves this edition's CSP key in the 64- and
 * 32-bit registry views. It clears the current and former provider names with their "MY"
 * certificates before and after each test, then restores the saved key. Helpers read, write and
 * delete CSP keys under HKEY_LOCAL_MACHINE directly to see what the class left behind. Two tests
 * use the platform's own functions: one checks which library CryptoAPI loads, and one records the
 * registration statuses.
 */
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "FixturePath.h"
#include "TCertificate.h"
#include "TCertificateProvider.h"
#include "TCertificateStore.h"
#include "TListCertificate.h"
#include "TestSupport.h"
#include "UserCertStores.h"

using namespace testsupport;

namespace {

// Each CSP key is this prefix plus the provider name; the trailing backslash makes the
// concatenation a subkey path.
const std::string PROVIDER_KEY = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
const long STATUS_OK = 0;
const long COLLISION = (long)0xC0000035;     // STATUS_OBJECT_NAME_COLLISION
const long NOT_FOUND = (long)0xC0000225;     // STATUS_NOT_FOUND
const long ACCESS_DENIED = (long)0xC0000022; // STATUS_ACCESS_DENIED
// The order is 64-bit view first, then 32-bit; saved[] uses the same index, so saved[0] belongs to
// the 64-bit view.
const REGSAM VIEWS[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
// Where the CSP key names the library: the system folder, in both views.
const std::string CSP_IMAGE_PATH = "%SystemRoot%\\System32\\";
// A provider name of someone else's, whose certificates are never ours to remove.
const char OTHER_PROVIDER[] = "Orbel Outro Provedor";

// Widens each byte by casting it to wchar_t, so "AB" becomes L"AB". This is right only for
// one-byte text, because bytes above 127 become U+0080 to U+00FF. It is used to compare names with
// the wide strings the fake records.
std::wstring Wide(const std::string &text)
{
    std::wstring out;
    for (unsigned char c : text)
        out += (wchar_t)c;
    return out;
}

// Fills the format's %s with the edition's client name, cut by snprintf to APP_EDITION_TEXT_SIZE -
// 1 characters. The results are the former CSP and KSP names that an installation must clear away.
std::string Former(const char *format)
{
    char name[APP_EDITION_TEXT_SIZE];
    snprintf(name, sizeof name, format, appEdition.APP_NOME_CLIENTE);
    return name;
}

// One registration call as the fake saw it, the record copied field by field.
struct Call {
    bool isRegister = false;
    std::wstring provider;
    // The sentinel 99, and hasKM starting true, make any field the fake never filled fail the
    // expected 0, 1 or false instead of matching by chance.
    unsigned long mode = 99;
    unsigned long cAliases = 99;
    std::vector<std::wstring> aliases;
    bool hasUM = false, hasKM = true;
    std::wstring image;
    unsigned long cInterfaces = 99, dwInterface = 99, dwFlags = 99, cFunctions = 99;
    std::vector<std::wstring> functions;
};

// The registration calls answered from a script, or, when stateful, like a registry of
// providers: registering a known name collides, unregistering an unknown one is not found.
class FakeCNG : public TCertificateProviderCNG {
public:
    // In script mode, each call takes the front answer of its queue. Stateful mode ignores both
    // queues.
    std::deque<long> registerResults, unregisterResults;
    bool stateful = false;
    std::set<std::wstring> registered;
    std::vector<Call> calls;

    // Copies every field out of reg into a Call, so the test reads the values after the class has
    // released its buffers. Only the first interface is copied; cInterfaces shows whether more
    // were passed. A null name is recorded as empty, and a null reg leaves the sentinels in place.
    long RegisterProvider(const wchar_t *providerName, unsigned long mode, TCryptProviderReg *reg) override
    {
        Call c;
        c.isRegister = true;
        c.provider = providerName ? providerName : L"";
        c.mode = mode;
        if (reg) {
            c.cAliases = reg->cAliases;
            for (unsigned long i = 0; i < reg->cAliases; i++)
                c.aliases.push_back(reg->rgpszAliases[i]);
            c.hasUM = reg->pUM != nullptr;
            c.hasKM = reg->pKM != nullptr;
            if (reg->pUM) {
                c.image = reg->pUM->pszImage;
                c.cInterfaces = reg->pUM->cInterfaces;
                if (reg->pUM->cInterfaces >= 1) {
                    const TCryptInterfaceReg *itf = reg->pUM->rgpInterfaces[0];
                    c.dwInterface = itf->dwInterface;
                    c.dwFlags = itf->dwFlags;
                    c.cFunctions = itf->cFunctions;
                    for (unsigned long i = 0; i < itf->cFunctions; i++)
                        c.functions.push_back(itf->rgpszFunctions[i]);
                }
            }
        }
        calls.push_back(c);
        if (stateful)
            return registered.insert(c.provider).second ? STATUS_OK : COLLISION;
        return Next(registerResults);
    }

    long UnregisterProvider(const wchar_t *providerName) override
    {
        Call c;
        c.provider = providerName ? providerName : L"";
        calls.push_back(c);
        if (stateful)
            return registered.erase(c.provider) ? STATUS_OK : NOT_FOUND;
        return Next(unregisterResults);
    }

    // "R:name U:name ..." of the calls so far.
    std::string Sequence() const
    {
        std::string out;
        for (const Call &c : calls) {
            if (!out.empty())
                out += ' ';
            out += c.isRegister ? "R:" : "U:";
            for (wchar_t w : c.provider)
                out += (char)w;
        }
        return out;
    }

private:
    // An empty queue answers STATUS_OK, so a case lists only the answers up to the last one that
    // differs. With {COLLISION}, the first register collides and any later one succeeds.
    static long Next(std::deque<long> &results)
    {
        if (results.empty())
            return STATUS_OK;
        long r = results.front();
        results.pop_front();
        return r;
    }
};

// The three values of a CSP key as another program reads them in one view.
struct CSPKey {
    bool exists = false;
    // The 99 defaults keep a value that was not read from passing for the expected 1 or 0.
    DWORD type = 99, sigInFile = 99, imagePathType = 0;
    std::string imagePath;
};

// Values are read only when the key exists, so a missing key reports exists false with the
// defaults in place.
CSPKey ReadCSPKey(const std::string &name, REGSAM view)
{
    CSPKey k;
    k.exists = RegKeyExists(HKEY_LOCAL_MACHINE, PROVIDER_KEY + name, view);
    if (k.exists) {
        RegReadDword(HKEY_LOCAL_MACHINE, PROVIDER_KEY + name, "Type", view, &k.type);
        RegReadDword(HKEY_LOCAL_MACHINE, PROVIDER_KEY + name, "SigInFile", view, &k.sigInFile);
        RegReadString(HKEY_LOCAL_MACHINE, PROVIDER_KEY + name, "Image Path", view, &k.imagePath, &k.imagePathType);
    }
    return k;
}

// Deletes the key in each view and ignores the result, so a name with no key is not an error.
void DeleteCSPKey(const std::string &name)
{
    for (REGSAM view : VIEWS)
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, (PROVIDER_KEY + name).c_str(), view, 0);
}

// Writes only Type and Image Path, which is enough for a key to exist and name a library.
void WriteCSPKey(const std::string &name, REGSAM view, const std::string &imagePath)
{
    RegWriteDword(HKEY_LOCAL_MACHINE, PROVIDER_KEY + name, "Type", view, 1);
    RegWriteString(HKEY_LOCAL_MACHINE, PROVIDER_KEY + name, "Image Path", view, imagePath);
}

class TCertificateProviderTest : public OrbelTest {
protected:
    TCertificateStore store;
    TListCertificate certs;
    std::vector<std::string> names;
    // The CSP key of this edition as the prefix held it before the test, per view.
    CSPKey saved[2];

    // The CSP key must be saved before the cleanup loop, which deletes it; saving afterwards would
    // record the removed state. The names cover the current CSP, the former CSP and KSP, and
    // another provider, so each test starts without their keys or "MY" certificates.
    void SetUp() override
    {
        OrbelTest::SetUp();
        names = {NR_CSP_NAME, Former("Arvo_NRCSP_%s"), Former("Arvo_NRKSP_%s"), OTHER_PROVIDER};
        for (int v = 0; v < 2; v++)
            saved[v] = ReadCSPKey(NR_CSP_NAME, VIEWS[v]);
        for (const std::string &n : names) {
            DeleteCSPKey(n);
            store.RemoveAllCertProvider("MY", n.c_str());
        }
        DeleteTestAuthorities();
    }

    void TearDown() override
    {
        // Cleanup runs before the restore, so the saved values are not deleted again.
        for (const std::string &n : names) {
            DeleteCSPKey(n);
            store.RemoveAllCertProvider("MY", n.c_str());
        }
        DeleteTestAuthorities();
        // Other tests of the prefix may rely on the CSP key they found.
        for (int v = 0; v < 2; v++) {
            // Only views that held the key before are rewritten; a view without it stays deleted.
            if (saved[v].exists) {
                RegWriteDword(HKEY_LOCAL_MACHINE, PROVIDER_KEY + NR_CSP_NAME, "Type", VIEWS[v], saved[v].type);
                RegWriteDword(HKEY_LOCAL_MACHINE, PROVIDER_KEY + NR_CSP_NAME, "SigInFile", VIEWS[v], saved[v].sigInFile);
                RegWriteString(HKEY_LOCAL_MACHINE, PROVIDER_KEY + NR_CSP_NAME, "Image Path", VIEWS[v],
                               saved[v].imagePath);
            }
        }
        OrbelTest::TearDown();
    }

    // A fixture certificate installed in "MY" bound to providerName; its SHA-1 print.
    std::string InstallBound(const std::string &fixture, const std::string &providerName)
    {
        std::string pem = ReadFixture("pki/" + fixture + ".pem");
        TCertificate *cert = certs.AddNewCert();
        EXPECT_EQ(1, cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size()));
        EXPECT_EQ(1, store.InstallCert(cert, "MY", providerName.c_str())) << fixture;
        return cert->PrintSHA1.Text();
    }

    // A failed ASSERT returns from this helper only, skipping the remaining view while the test
    // goes on.
    void ExpectCSPKeysOfBothViews(const std::string &what)
    {
        for (REGSAM view : VIEWS) {
            CSPKey k = ReadCSPKey(NR_CSP_NAME, view);
            ASSERT_TRUE(k.exists) << what << " view " << view;
            EXPECT_EQ(1u, k.type) << what;
            EXPECT_EQ(0u, k.sigInFile) << what;
            // The path keeps %SystemRoot% unexpanded yet must be stored as REG_SZ, as the next
            // check requires.
            EXPECT_EQ(CSP_IMAGE_PATH + NR_CSP_DLL, k.imagePath) << what;
            EXPECT_EQ((DWORD)REG_SZ, k.imagePathType) << what;
        }
    }

    void ExpectNoCSPKeys(const std::string &name, const std::string &what)
    {
        for (REGSAM view : VIEWS)
            EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, PROVIDER_KEY + name, view)) << what << " " << name << " view " << view;
    }
};

TEST_F(TCertificateProviderTest, RegistrationRecordIsTheKeyStorageInterfaceWithTheCSPNameAsAlias)
{
    FakeCNG fake;
    TCertificateProvider provider;
    provider.CNG = &fake;
    ASSERT_TRUE(provider.InstallProvider(NR_KSP_NAME, NR_CSP_NAME, NR_KSP_DLL, NR_CSP_DLL));

    ASSERT_FALSE(fake.calls.empty());
    const Call &c = fake.calls[0];
    EXPECT_TRUE(c.isRegister);
    EXPECT_EQ(Wide(NR_KSP_NAME), c.provider);
    EXPECT_EQ(0u, c.mode);
    EXPECT_EQ(1u, c.cAliases);
    ASSERT_EQ(1u, c.aliases.size());
    EXPECT_EQ(Wide(NR_CSP_NAME), c.aliases[0]);
    ASSERT_TRUE(c.hasUM);
    EXPECT_FALSE(c.hasKM);
    EXPECT_EQ(Wide(NR_KSP_DLL), c.image);
    EXPECT_EQ(1u, c.cInterfaces);
    EXPECT_EQ(0x00010001u, c.dwInterface);
    EXPECT_EQ(1u, c.dwFlags);
    EXPECT_EQ(1u, c.cFunctions);
    ASSERT_EQ(1u, c.functions.size());
    EXPECT_EQ(std::wstring(L"KEY_STORAGE"), c.functions[0]);
    ExpectCSPKeysOfBothViews("installed");

    // An alias longer than the platform takes is cut at 255 units.
    FakeCNG longFake;
    TCertificateProvider other;
    other.CNG = &longFake;
    std::string longName(300, 'N');
    // The return value is not checked; only the alias passed in the record matters here.
    other.InstallProvider(NR_KSP_NAME, longName.c_str(), NR_KSP_DLL, NR_CSP_DLL);
    ASSERT_FALSE(longFake.calls.empty());
    ASSERT_EQ(1u, longFake.calls[0].aliases.size());
    EXPECT_EQ(std::wstring(255, L'N'), longFake.calls[0].aliases[0]);
}

TEST_F(TCertificateProviderTest, EveryRegistrationPathEndsWithTheCSPRegisteredInBothViews)
{
    const std::string ksp = NR_KSP_NAME;
    const std::string formerKsp = Former("Arvo_NRKSP_%s");
    // sequence is the fake's call record. In both successful rows, the former KSP name is
    // unregistered after the current one registers; failing rows end without that call.
    struct Case {
        const char *what;
        std::deque<long> registerResults, unregisterResults;
        bool result;
        std::string sequence;
        const char *logged; // the failure line, null: none
    } cases[] = {
        {"registered", {STATUS_OK}, {}, true, "R:" + ksp + " U:" + formerKsp, nullptr},
        {"collision, removed, registered", {COLLISION, STATUS_OK}, {STATUS_OK},
         true, "R:" + ksp + " U:" + ksp + " R:" + ksp + " U:" + formerKsp, nullptr},
        {"collision, removal fails", {COLLISION}, {NOT_FOUND}, false, "R:" + ksp + " U:" + ksp,
         "Falha ao executar 'UninstallProvider', ERRO:[STATUS_OBJECT_NAME_COLLISION][ 3221225525 / 0xC0000035 ]"},
        {"collision, removed, refused again", {COLLISION, ACCESS_DENIED}, {STATUS_OK}, false,
         "R:" + ksp + " U:" + ksp + " R:" + ksp,
         "Falha ao executar 'BCryptRegisterProvider - After Remove', ERRO:[STATUS_ACCESS_DENIED][ 3221225506 / "
         "0xC0000022 ]"},
        {"refused", {ACCESS_DENIED}, {}, false, "R:" + ksp,
         "Falha ao executar 'BCryptRegisterProvider', ERRO:[STATUS_ACCESS_DENIED][ 3221225506 / 0xC0000022 ]"},
    };
    // Each row deletes the CSP key first, so the check of both views proves this run wrote it,
    // including on the failing paths. In "collision, removed, registered", the first R collides, U
    // answers STATUS_OK, the second R answers STATUS_OK, and U of the former name also gets
    // STATUS_OK because its queue is empty.
    for (const Case &c : cases) {
        DeleteCSPKey(NR_CSP_NAME);
        LogCapture log(DEBUG_ERRO_0);
        FakeCNG fake;
        fake.registerResults = c.registerResults;
        fake.unregisterResults = c.unregisterResults;
        TCertificateProvider provider;
        provider.CNG = &fake;
        EXPECT_EQ(c.result, provider.InstallProvider(NR_KSP_NAME, NR_CSP_NAME, NR_KSP_DLL, NR_CSP_DLL)) << c.what;
        EXPECT_EQ(c.sequence, fake.Sequence()) << c.what;
        ExpectCSPKeysOfBothViews(c.what);
        std::string text = log.Text();
        if (c.logged)
            EXPECT_NE(std::string::npos, text.find(c.logged)) << c.what << "\n" << text;
        else
            EXPECT_EQ(std::string::npos, text.find("Falha ao executar 'BCryptRegisterProvider")) << c.what << "\n" << text;
    }
}

TEST_F(TCertificateProviderTest, ACSPKeyThatCannotBeWrittenInEitherViewFailsTheInstallation)
{
    for (REGSAM denied : VIEWS) {
        SCOPED_TRACE(denied == KEY_WOW64_32KEY ? "32-bit view" : "64-bit view");
        DeleteCSPKey(NR_CSP_NAME);
        {
            // The denial is scoped to this block, so it is lifted before the next iteration
            // deletes the key.
            DeniedRegistryKey key(HKEY_LOCAL_MACHINE, PROVIDER_KEY + NR_CSP_NAME, denied);
            ASSERT_TRUE(key.Ready());
            LogCapture log(DEBUG_ERRO_0);
            FakeCNG fake;
            TCertificateProvider provider;
            provider.CNG = &fake;
            EXPECT_FALSE(provider.InstallProvider(NR_KSP_NAME, NR_CSP_NAME, NR_KSP_DLL, NR_CSP_DLL));
            EXPECT_EQ("R:" + std::string(NR_KSP_NAME) + " U:" + Former("Arvo_NRKSP_%s"), fake.Sequence())
                << "the key storage provider was registered";
            EXPECT_NE(std::string::npos, log.Text().find("Falha ao setar")) << log.Text();
            // The other view is written all the same.
            REGSAM other = denied == KEY_WOW64_32KEY ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
            EXPECT_EQ(CSP_IMAGE_PATH + NR_CSP_DLL, ReadCSPKey(NR_CSP_NAME, other).imagePath);
        }
    }
}

// The CSP key names the copy in the system folder: a library of the same name in the folder of
// the program that signs (here a copy of the key storage provider library, which CryptoAPI
// cannot use) is not the one CryptoAPI loads.
TEST_F(TCertificateProviderTest, CryptoAPILoadsTheLibraryOfTheSystemFolderNotOneInTheProgramsFolder)
{
    char system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    const std::string installed = std::string(system) + "\\" + NR_CSP_DLL;
    // The CSP library is copied into the system folder under NR_CSP_DLL.
    ASSERT_TRUE(CopyFileA(WinePath(ORBEL_CSP_DLL).c_str(), installed.c_str(), FALSE)) << GetLastError();
    char program[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
    std::string decoy = program;
    decoy = decoy.substr(0, decoy.find_last_of('\\') + 1) + NR_CSP_DLL;
    // The decoy is the KSP library, copied under the same file name next to the test program.
    ASSERT_TRUE(CopyFileA(WinePath(ORBEL_KSP_DLL).c_str(), decoy.c_str(), FALSE)) << GetLastError();
    // If the module were already loaded, GetModuleHandleA below would report the earlier copy
    // instead of the one this acquisition loads.
    ASSERT_EQ(nullptr, GetModuleHandleA(NR_CSP_DLL)) << "loaded before the test";

    TCertificateProvider provider;
    ASSERT_TRUE(provider.InstallCSP(NR_CSP_NAME, NR_CSP_DLL, false));
    const std::string serial = [&] {
        std::string pem = ReadFixture("pki/ee2048.pem");
        TCertificate *cert = certs.AddNewCert();
        EXPECT_EQ(1, cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size()));
        EXPECT_EQ(1, store.InstallCert(cert, "MY", NR_CSP_NAME));
        return cert->SerialNumber.Text();
    }();
    HCRYPTPROV prov = 0;
    // The container name is the certificate's serial text. Acquiring a context for the CSP makes
    // CryptoAPI load its library.
    BOOL acquired = CryptAcquireContextA(&prov, serial.c_str(), NR_CSP_NAME, PROV_RSA_FULL, 0);
    // The error is read at once, before later calls can overwrite it.
    DWORD error = GetLastError();
    char loaded[MAX_PATH] = {0};
    HMODULE module = GetModuleHandleA(NR_CSP_DLL);
    if (module)
        GetModuleFileNameA(module, loaded, sizeof loaded);
    if (acquired)
        CryptReleaseContext(prov, 0);
    // The decoy is removed before the checks are reported; the system-folder copy stays in place.
    DeleteFileA(decoy.c_str());
    EXPECT_TRUE(acquired) << std::hex << error;
    // The comparison ignores case, as Windows paths do. An empty loaded path, when the module was
    // not found, fails as well.
    EXPECT_EQ(0, _stricmp(installed.c_str(), loaded)) << "loaded: " << loaded;
}

TEST_F(TCertificateProviderTest, InstallingTwiceKeepsOurCertificatesAndAuthoritiesAndRemovesTheFormerNamesWithTheirs)
{
    const std::string formerCsp = Former("Arvo_NRCSP_%s");
    const std::string formerKsp = Former("Arvo_NRKSP_%s");
    // Ours with the authorities the product installed for it.
    InstalledChain chain;
    // InstallTestChain binds the user certificate to NR_CSP_NAME and installs its root and
    // intermediate. ASSERTs inside a helper do not stop the test, hence the HasFatalFailure check.
    InstallTestChain(chain, NR_CSP_NAME);
    ASSERT_FALSE(HasFatalFailure());
    const std::string &ours = chain.user, &root = chain.root, &inter = chain.inter;
    ASSERT_EQ(1u, PrintsIn("ROOT").count(root));
    ASSERT_EQ(1u, PrintsIn("CA").count(inter));
    std::string oldCsp = InstallBound("ee3072", formerCsp);
    std::string oldKsp = InstallBound("ee4096", formerKsp);
    // The former CSP name gets a key in both views, naming an old library, which the installation
    // must delete.
    for (REGSAM view : VIEWS)
        WriteCSPKey(formerCsp, view, "Arvo_NRCSP_old.dll");

    FakeCNG fake;
    fake.stateful = true;
    // Seeding the former KSP lets its unregistration succeed, so the test can see it removed from
    // the set.
    fake.registered.insert(Wide(formerKsp)); // an older version's registration
    TCertificateProvider provider;
    provider.CNG = &fake;
    ASSERT_TRUE(provider.InstallProvider(NR_KSP_NAME, NR_CSP_NAME, NR_KSP_DLL, NR_CSP_DLL));
    EXPECT_EQ(0u, fake.registered.count(Wide(formerKsp)));
    ExpectNoCSPKeys(formerCsp, "former CSP");
    std::set<std::string> prints = PrintsIn("MY");
    EXPECT_EQ(1u, prints.count(ours));
    EXPECT_EQ(0u, prints.count(oldCsp)) << "bound to the former CSP name";
    EXPECT_EQ(0u, prints.count(oldKsp)) << "bound to the former KSP name";
    EXPECT_EQ(1u, PrintsIn("ROOT").count(root)) << "the root installed for our provider";
    EXPECT_EQ(1u, PrintsIn("CA").count(inter)) << "the intermediate installed for our provider";

    // The second installation meets the collision, removes and registers again: the same
    // object rewrites the CSP keys it had deleted meanwhile.
    fake.calls.clear();
    // The first R collides because the set still holds NR_KSP_NAME from the first installation. U
    // removes it and R succeeds. The former KSP's U then answers NOT_FOUND, since it is already
    // gone, yet the installation is still expected to return true.
    ASSERT_TRUE(provider.InstallProvider(NR_KSP_NAME, NR_CSP_NAME, NR_KSP_DLL, NR_CSP_DLL));
    EXPECT_EQ("R:" + std::string(NR_KSP_NAME) + " U:" + NR_KSP_NAME + " R:" + NR_KSP_NAME + " U:" + formerKsp,
              fake.Sequence());
    EXPECT_EQ(1u, fake.registered.count(Wide(NR_KSP_NAME)));
    ExpectCSPKeysOfBothViews("installed twice");
    EXPECT_EQ(1u, PrintsIn("MY").count(ours)) << "installed certificates stay";
    EXPECT_EQ(1u, PrintsIn("ROOT").count(root)) << "installed authorities stay";
    EXPECT_EQ(1u, PrintsIn("CA").count(inter)) << "installed authorities stay";

    // Still recorded as ours: the uninstallation takes them.
    provider.UninstallProvider(NR_KSP_NAME, NR_CSP_NAME, true);
    EXPECT_EQ(0u, PrintsIn("ROOT").count(root));
    EXPECT_EQ(0u, PrintsIn("CA").count(inter));
}

TEST_F(TCertificateProviderTest, UninstallRemovesOurCertificatesAndAuthoritiesWhateverTheUnregistrationAnswered)
{
    enum Registration { KSP_REGISTERED, KSP_ABSENT, KSP_PLATFORM_CALLS };
    struct Case {
        const char *what;
        Registration registration;
        bool removeCert;
        bool usersRoot;          // the root was in "ROOT" before the product installed anything
        bool interDeletedByHand; // the recorded intermediate is gone before the uninstallation
        bool result;
    } cases[] = {
        {"registered, keep certificates", KSP_REGISTERED, false, false, false, true},
        {"registered, remove certificates", KSP_REGISTERED, true, false, false, true},
        {"nothing registered (not found)", KSP_ABSENT, true, false, false, false},
        // This Wine answers "not implemented"; Windows "not found" for a name never registered.
        {"the platform's unregistration, nothing registered", KSP_PLATFORM_CALLS, true, false, false, false},
        {"the user's own root", KSP_ABSENT, true, true, false, false},
        {"an intermediate already deleted by hand", KSP_ABSENT, true, false, true, false},
    };
    // This per-CSP record under HKEY_CURRENT_USER lists the authorities installed for the
    // provider. Its "\\CA" subkey must exist after installation, and the whole key must stay only
    // when certificates are kept.
    const std::string record =
        std::string("SOFTWARE\\Arvo\\") + appEdition.APP_NOME + "\\AutoridadesInstaladas\\" + NR_CSP_NAME;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The root goes into "ROOT" before the product installs anything, so it is expected to
        // remain even when removal is requested.
        if (c.usersRoot)
            AddUsersOwn("ROOT", "root");
        // The certificate with the authorities the product installs for it.
        InstalledChain chain;
        InstallTestChain(chain, NR_CSP_NAME);
        ASSERT_FALSE(HasFatalFailure());
        const std::string &ours = chain.user, &root = chain.root, &inter = chain.inter;
        const std::string others = InstallBound("ee3072", OTHER_PROVIDER);
        ASSERT_EQ(1u, PrintsIn("MY").count(ours));
        ASSERT_EQ(1u, PrintsIn("ROOT").count(root));
        ASSERT_EQ(1u, PrintsIn("CA").count(inter));
        ASSERT_TRUE(RegKeyExists(HKEY_CURRENT_USER, record + "\\CA", KEY_WOW64_64KEY));
        if (c.interDeletedByHand)
            DeleteFromStore("CA", inter);
        FakeCNG fake;
        fake.stateful = true;
        TCertificateProvider provider;
        // KSP_PLATFORM_CALLS leaves CNG null, the case the enum names after the platform's calls.
        // That fake is never consulted, so its registered set stays empty.
        provider.CNG = c.registration == KSP_PLATFORM_CALLS ? nullptr : &fake;
        if (c.registration == KSP_REGISTERED) {
            ASSERT_TRUE(provider.InstallProvider(NR_KSP_NAME, NR_CSP_NAME, NR_KSP_DLL, NR_CSP_DLL));
        } else {
            // The CSP key exists in the 32-bit view only, so the uninstallation must clear a key
            // that is missing from the other view.
            WriteCSPKey(NR_CSP_NAME, KEY_WOW64_32KEY, NR_CSP_DLL); // present in one view only
        }
        LogCapture log(DEBUG_ERRO_0);
        EXPECT_EQ(c.result, provider.UninstallProvider(NR_KSP_NAME, NR_CSP_NAME, c.removeCert));
        ExpectNoCSPKeys(NR_CSP_NAME, c.what);
        // With removeCert false, kept is 1, and our certificate, root and intermediate each stay
        // once. A user's own root stays at 1 even with removal, and an intermediate deleted by
        // hand counts 0 either way.
        const unsigned kept = c.removeCert ? 0u : 1u;
        EXPECT_EQ(kept, PrintsIn("MY").count(ours)) << "the certificate of our provider";
        EXPECT_EQ(1u, PrintsIn("MY").count(others)) << "the certificate of another provider";
        EXPECT_EQ(c.usersRoot ? 1u : kept, PrintsIn("ROOT").count(root)) << "the root";
        EXPECT_EQ(c.interDeletedByHand ? 0u : kept, PrintsIn("CA").count(inter)) << "the intermediate";
        EXPECT_EQ(!c.removeCert, RegKeyExists(HKEY_CURRENT_USER, record, KEY_WOW64_64KEY)) << "the record";
        EXPECT_EQ(0u, fake.registered.count(Wide(NR_KSP_NAME)));
        if (c.registration == KSP_ABSENT) {
            EXPECT_NE(std::string::npos,
                      log.Text().find("Falha ao executar 'BCryptUnregisterProvider', ERRO:[STATUS_NOT_FOUND][ 3221226021 / "
                                      "0xC0000225 ]"))
                << log.Text();
        }
        // SetUp runs once for all rows, so each row cleans its certificates and authorities before
        // the next one installs them again.
        store.RemoveAllCertProvider("MY", OTHER_PROVIDER);
        store.RemoveAllCertProvider("MY", NR_CSP_NAME);
        DeleteTestAuthorities();
    }
}

TEST_F(TCertificateProviderTest, StatusNamesOfTheTableAndTheSharedRecordForUnknownCodes)
{
    int count = 0;
    const TNSTATUSInfo *table = TCertificateProvider::NSTATUSTable(&count);
    ASSERT_GT(count, 1000);
    EXPECT_EQ(0u, table[0].code);
    EXPECT_STREQ("STATUS_SUCCESS", table[0].name);

    struct Case {
        unsigned int code;
        const char *name;
    } cases[] = {
        {0x00000000, "STATUS_SUCCESS"},
        {0xC0000035, "STATUS_OBJECT_NAME_COLLISION"},
        {0xC0000022, "STATUS_ACCESS_DENIED"},
        {(unsigned int)NTE_BAD_KEYSET, "NTE_BAD_KEYSET"},
        {(unsigned int)NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED"},
    };
    for (const Case &c : cases) {
        const TNSTATUSInfo *info = TCertificateProvider::GetNSTATUSInfo(c.code);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(c.code, info->code) << c.name;
        EXPECT_STREQ(c.name, info->name);
        EXPECT_NE(nullptr, info->description) << c.name;
    }

    // An unknown code returns the shared invalid record with that code written into it. A pointer
    // kept from an earlier miss therefore shows the latest code.
    const TNSTATUSInfo *first = TCertificateProvider::GetNSTATUSInfo(0x1234ABCD);
    EXPECT_EQ(0x1234ABCDu, first->code);
    EXPECT_STREQ("NSTATUS INVALID", first->name);
    EXPECT_STREQ("PARAM CODE NSTATUS NOT DEFINID, CHECK THE FUNCTION GetNSTATUSInfo", first->description);
    const TNSTATUSInfo *second = TCertificateProvider::GetNSTATUSInfo(0xDEADBEEF);
    EXPECT_EQ(first, second) << "one shared record";
    EXPECT_EQ(0xDEADBEEFu, first->code) << "each miss overwrites it";
}

// The platform's own registration calls, as this Wine has them: the statuses are recorded
// (the test's output and its XML properties), and the class must read them the same way.
TEST_F(TCertificateProviderTest, PlatformRegistrationCallsAnswerAsTheClassReadsThem)
{
    const std::string kspName = "Orbel Teste Registro KSP";
    std::wstring wideName = Wide(kspName);
    TCertificateProviderCNG platform;
    std::wstring alias = Wide(NR_CSP_NAME), image = Wide(NR_KSP_DLL), function = L"KEY_STORAGE";
    // &function[0] gives a non-const pointer into the wstring's buffer. These locals must outlive
    // the registration calls that point at them.
    wchar_t *functions[1] = {&function[0]};
    // The values match the record the class passed in the first test: the same interface value,
    // flag and one KEY_STORAGE function.
    TCryptInterfaceReg itf = {0x00010001, 1, 1, functions};
    TCryptInterfaceReg *interfaces[1] = {&itf};
    TCryptImageReg um = {&image[0], 1, interfaces};
    wchar_t *aliases[1] = {&alias[0]};
    // One alias, a user-mode image and no kernel-mode image, the same shape the class registers.
    TCryptProviderReg reg = {1, aliases, &um, nullptr};

    // A fresh name, a duplicate, a present name and an absent one give the four statuses to be
    // recorded.
    long first = platform.RegisterProvider(wideName.c_str(), 0, &reg);
    long again = platform.RegisterProvider(wideName.c_str(), 0, &reg);
    long removed = platform.UnregisterProvider(wideName.c_str());
    long removedAgain = platform.UnregisterProvider(wideName.c_str());
    char text[160];
    snprintf(text, sizeof text, "register=0x%08lX register_again=0x%08lX unregister=0x%08lX unregister_again=0x%08lX",
             (unsigned long)first, (unsigned long)again, (unsigned long)removed, (unsigned long)removedAgain);
    RecordProperty("platform_statuses", text);
    printf("platform registration statuses: %s\n", text);

    // Through the class with the platform's calls: the result follows the platform's status.
    TCertificateProvider provider;
    bool installed = provider.InstallProvider(kspName.c_str(), NR_CSP_NAME, NR_KSP_DLL, NR_CSP_DLL);
    // An NTSTATUS of zero or above means success, so the class's result must agree with the status
    // of the platform's first registration.
    EXPECT_EQ(first >= 0, installed);
    ExpectCSPKeysOfBothViews("platform calls");
    // Certificates are kept, so only the registration and the CSP keys are removed.
    bool uninstalled = provider.UninstallProvider(kspName.c_str(), NR_CSP_NAME, false);
    EXPECT_EQ(removed >= 0, uninstalled);
    ExpectNoCSPKeys(NR_CSP_NAME, "platform calls");
}

} // namespace
