// The walk through a service response on arbitrary text, as the client reads one: the status
// envelope, the content, and the signatures of a signing response matched to the values of the
// request (whose ids the input may use: they are fixed by the values).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "TDataEncryptDecrypt.h"
#include "TListSignHash.h"
#include "TNRConexResponse.h"
#include "TPlatStringJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    TPlatStringJSON response;
    if (!response.LoadFromMemory(text.c_str()))
        return 0;

    TNRConexResponse envelope;
    const int ok = envelope.CheckReturn(&response);
    FUZZ_CHECK(ok == (envelope.CodErro == 200 ? 1 : 0));
    if (!ok) {
        // A refusal always says why: the service's message or a text of ours.
        FUZZ_CHECK((envelope.Message != nullptr) != (envelope.MsgErro != nullptr));
        FUZZ_CHECK(!envelope.Message || envelope.Message == response.GetValue("message"));
    }

    TPlatStringJSON content;
    TNRConexResponse::LoadContent(&response, &content);

    // A request of three values; the third is already signed, as in a list answered twice.
    TListSignHash list;
    static const char *const values[] = {"valor-um", "valor-dois", "valor-tres"};
    for (int i = 0; i < 3; i++) {
        TDataEncryptDecrypt *item = new TDataEncryptDecrypt;
        FUZZ_CHECK(item->DataValue.AddString(values[i]) == 1);
        FUZZ_CHECK(item->ComputeHashID(i) == 1);
        FUZZ_CHECK(list.Add(item) == 1);
    }
    list.Get(2)->IsSigned = 1;
    TNRConexResponse::ReadSignatures(&response, &list);
    // Only the values named by the response are signed, each with the bytes of its signature.
    for (int i = 0; i < 2; i++) {
        TDataEncryptDecrypt *item = list.Get(i);
        FUZZ_CHECK(item->IsSigned == 0 || item->IsSigned == 1);
        if (item->IsSigned)
            FUZZ_CHECK(item->DataResult.LenFileData > 0);
        else
            FUZZ_CHECK(item->DataResult.LenFileData == 0);
    }
    FUZZ_CHECK(list.Get(2)->IsSigned == 1 && list.Get(2)->DataResult.LenFileData == 0);
    return 0;
}
