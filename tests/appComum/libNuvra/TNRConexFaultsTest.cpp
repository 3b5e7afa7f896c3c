#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "TCertificate.h"
#include "TModAppConfig.h"
#include "TNRProvider.h"
#include "TNRProviderDialogs.h"
#include "TNRProviderKey.h"
#include "TNRTokenCache.h"
#include "TNuvra.h"
#include "TestProvider.h"
#include "nrAppGlobal.h"

using namespace testsupport;

namespace {

const char MSG_DEFAULT[] = "Ocorreu um erro interno. Tente novamente.";
const char MSG_SERVICE_FAULT[] = "Erro interno do servidor. Tente novamente mais tarde.";
const char MSG_NO_STATUS[] = "'Status' não informado.";
const char MSG_NO_MESSAGE[] = "'Message' não informada.";
// The service's refusal of a request without the desktop token, in the bytes kept (Latin-1).
const char MSG_NO_AUTH[] = "Cabe\xE7" "alho 'Auth' ausente: \xE9 necess\xE1rio o token de autentica\xE7\xE3o.";

// The requests of a signature without a usable token, in the order the provider sends them.
const char *const SIGNATURE_REQUESTS[] = {"desktopauth", "versioncheck", "devicecode", "token", "signature"};

// The waiting dialog without a window: the phone approves at once (the service's default
// outcome), the worker's poll runs here. An error dialog would be recorded.
struct ApprovingDialogs : TNRProviderDialogs {
    int errors = 0;
    int RequestPush(TNRProviderKey *key) override
    {
        int resultRequest = PUSH_RESULT_NOT_APPROVED;
        nrNuvra->Conex.Request_TokenSign(key, &nrNuvra->Identify, &resultRequest);
        return resultRequest;
    }
    int ErrorShow(int, const char *, const char *) override { return ++errors, 1; }
};

// Faults of the service (admin bodies) and what a signature then ends in.
struct Fault {
    std::string what;
    std::vector<std::string> admin;
    int result; // of the prompt, then of the private-key operation
    int codErro;
    std::string msgErro;
    bool tokenStored;
};

std::string FaultBody(const std::string &endpoint, const std::string &rest)
{
    return "{\"endpoint\":\"" + endpoint + "\",\"times\":1," + rest + "}";
}

class TNRConexFaultsTest : public ProviderTest {
protected:
    ApprovingDialogs dialogs;
    TNRProviderKey *key = nullptr;
    std::string serial;

    void SetUp() override
    {
        ProviderTest::SetUp();
        service.Admin("version", R"({"version":null})");
        service.Admin("settings", R"({"default_outcome":"approve"})");
        // A short limit for the slow answers; libcurl measures a stall over up to five seconds
        // of earlier traffic, so they still take about that long.
        nrNuvra->Conex.Config->CNX_TO_MS_HTTP_Request = 1000;
        nrProviderDialogs_Bind(&dialogs);
        key = OpenServiceKey(1024);
        ASSERT_NE(nullptr, key);
        serial = key->CertificateKey->SerialNumber.Text();
    }
    void TearDown() override
    {
        service.Admin("faults/clear", "{}");
        nrProviderDialogs_Bind(nullptr);
        DeleteTokenCopy();
        service.Admin("settings", R"({"default_outcome":"pending"})");
        ProviderTest::TearDown();
    }
    void DeleteTokenCopy() const
    {
        if (serial.empty())
            return;
        RegDeleteKeyExA(HKEY_CURRENT_USER, ("SOFTWARE\\Arvo\\Orbel\\" + serial).c_str(), KEY_WOW64_64KEY, 0);
        TNRTokenCache::Forget(serial.c_str());
    }
    bool TokenStored() const
    {
        std::string token;
        unsigned int timer = 0;
        return TNRTokenCache::Load(serial.c_str(), &token, &timer);
    }
    void Run(const std::vector<Fault> &faults)
    {
        int row = 0;
        for (const Fault &f : faults) {
            SCOPED_TRACE(f.what);
            service.Admin("faults/clear", "{}");
            DeleteTokenCopy();
            ASSERT_FALSE(TokenStored());
            for (const std::string &body : f.admin)
                service.Admin("faults", body.c_str());
            DWORD started = GetTickCount();
            TArvoMemory signature;
            int result = key->VerifyLogin(0, 0);
            if (result == 0) {
                // A hash of its own: the key answers a hash it signed last from memory.
                TArvoMemory hash;
                hash.AddZeros(32);
                row++;
                memcpy(hash.FileData, &row, sizeof row);
                result = key->EncryptDecryptHash(&hash, &signature, THT_SHA256, 1, 1);
            }
            EXPECT_EQ(f.result, result) << std::hex << result;
            EXPECT_EQ(f.codErro, nrNuvra->Conex.Request_CodErro);
            EXPECT_EQ(f.msgErro, nrNuvra->Conex.Request_MsgErro ? nrNuvra->Conex.Request_MsgErro : "(null)");
            EXPECT_EQ(f.tokenStored, TokenStored());
            EXPECT_EQ(result == 0 ? 128u : 0u, signature.LenFileData);
            EXPECT_EQ(0, dialogs.errors) << "only a refusal shows the error dialog";
            EXPECT_LT(GetTickCount() - started, 15000u) << "every wait is bounded";
        }
    }
};

// Each kind of transfer failure at each request of a signature. A failed status poll is
// polled again, so the signature still goes through; a failure at any other request ends it,
// and no token is kept unless the phone's approval came through.
TEST_F(TNRConexFaultsTest, FailedTransfersAtEachRequestOfASignature)
{
    std::vector<Fault> faults;
    const size_t count = sizeof SIGNATURE_REQUESTS / sizeof *SIGNATURE_REQUESTS;
    for (size_t i = 0; i < count; i++) {
        const std::string endpoint = SIGNATURE_REQUESTS[i];
        const bool polled = endpoint == "token";
        const bool approved = polled || endpoint == "signature";
        auto add = [&](const std::string &kind, std::vector<std::string> admin, int code, const std::string &msg) {
            if (polled)
                faults.push_back({kind + " at " + endpoint, admin, 0, 200, MSG_DEFAULT, true});
            else
                faults.push_back({kind + " at " + endpoint, admin, (int)NTE_SYS_ERR, code, msg, approved});
        };
        add("status 500", {FaultBody(endpoint, R"("kind":"status")")}, 500, MSG_SERVICE_FAULT);
        add("status 500 without message",
            {FaultBody(endpoint, R"("kind":"status")"), FaultBody(endpoint, R"("kind":"drop","member":"message")")}, 500,
            MSG_NO_MESSAGE);
        add("not JSON", {FaultBody(endpoint, R"("kind":"not_json")")}, 0, MSG_DEFAULT);
        add("slow answer", {FaultBody(endpoint, R"("kind":"delay","ms":9000)")}, 0, MSG_DEFAULT);
        add("cut mid-body", {FaultBody(endpoint, R"("kind":"cut","bytes":6)")}, 0, MSG_DEFAULT);
        // The certificate changes for the handshake that follows the request before this one.
        add("wrong certificate",
            {i == 0 ? std::string(R"({"kind":"wrong_cert"})") : FaultBody(SIGNATURE_REQUESTS[i - 1], R"("kind":"wrong_cert")")},
            0, MSG_DEFAULT);
    }
    Run(faults);
}

// Each member of each answer taken out in turn.
TEST_F(TNRConexFaultsTest, AnswersWithoutOneOfTheirMembers)
{
    struct Row {
        const char *endpoint, *member;
        int result, codErro;
        const char *msgErro;
        bool tokenStored;
    } rows[] = {
        {"desktopauth", "status", (int)NTE_SYS_ERR, 0, MSG_NO_STATUS, false},
        // A desktop token of none: the version check goes without one and is refused.
        {"desktopauth", "content", (int)NTE_SYS_ERR, 401, MSG_NO_AUTH, false},
        {"versioncheck", "status", (int)NTE_SYS_ERR, 0, MSG_NO_STATUS, false},
        {"versioncheck", "message", 0, 200, MSG_DEFAULT, true},
        {"devicecode", "status", (int)NTE_SYS_ERR, 0, MSG_NO_STATUS, false},
        {"devicecode", "content", (int)NTE_SYS_ERR, 200, MSG_DEFAULT, false},
        {"devicecode", "content.code", (int)NTE_SYS_ERR, 200, MSG_DEFAULT, false},
        {"devicecode", "content.expiresIn", 0, 200, MSG_DEFAULT, true},
        {"devicecode", "content.pollingInterval", 0, 200, MSG_DEFAULT, true},
        {"token", "status", 0, 200, MSG_DEFAULT, true},
        {"token", "content", 0, 200, MSG_DEFAULT, true},
        {"token", "content.status", 0, 200, MSG_DEFAULT, true},
        {"token", "content.accessToken", (int)NTE_FAIL, 200, MSG_DEFAULT, false},
        {"token", "content.expiresIn", 0, 200, MSG_DEFAULT, true},
        // The token serves this signature; without a lifetime no copy is kept.
        {"token", "content.expiresInSeconds", 0, 200, MSG_DEFAULT, false},
        {"signature", "status", (int)NTE_SYS_ERR, 0, MSG_NO_STATUS, true},
        {"signature", "content", (int)NTE_SYS_ERR, 200, MSG_DEFAULT, true},
        {"signature", "content.signatures", (int)NTE_SYS_ERR, 200, MSG_DEFAULT, true},
        {"signature", "content.signatures.id", (int)NTE_SYS_ERR, 200, MSG_DEFAULT, true},
        {"signature", "content.signatures.raw_signature", (int)NTE_SYS_ERR, 200, MSG_DEFAULT, true},
    };
    std::vector<Fault> faults;
    for (const Row &r : rows)
        faults.push_back({std::string(r.endpoint) + " without " + r.member,
                          {FaultBody(r.endpoint, std::string(R"("kind":"drop","member":")") + r.member + "\"")},
                          r.result, r.codErro, r.msgErro, r.tokenStored});
    Run(faults);
}

} // namespace
