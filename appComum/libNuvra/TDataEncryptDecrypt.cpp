/*
 * Holds one value sent for processing by a private key, together with its request id, its Base64
 * form and the decoded result. ComputeHashID derives the id and encodes DataValuePadded, so
 * DataValue and DataValuePadded must be filled before it is called.
 */
#include "TDataEncryptDecrypt.h"

#include <cstdio>
#include <cstdlib>

#include "TPlatTrace.h"

TDataEncryptDecrypt::TDataEncryptDecrypt() : IsSigned(0)
{
    TRACE_0();
}

TDataEncryptDecrypt::~TDataEncryptDecrypt()
{
    TRACE_0();
    Clear();
}

void TDataEncryptDecrypt::Clear()
{
    TRACE_0();
    encoder.Clear();
    HashID.Clear();
    DataValue.Clear();
    DataValueBase64.Clear();
    DataValuePadded.Clear();
    ClearSignature();
}

// Drops only the result and the signed flag, so the same value and id can be sent again.
void TDataEncryptDecrypt::ClearSignature()
{
    TRACE_0();
    DataResult.Clear();
    IsSigned = 0;
}

// For index 3 the MD5 input is the text "ID3" followed by the bytes of DataValue; an empty value
// hashes "ID3" alone.
int TDataEncryptDecrypt::ComputeHashID(int IndiceID)
{
    TRACE_0("IndiceID=[%d]", IndiceID);
    char text[32];
    snprintf(text, sizeof text, "ID%d", IndiceID);
    TPlatHASH hash;
    hash.Clear();
    hash.Add(text);
    if (DataValue.LenFileData > 0)
        hash.Add(DataValue.FileData, (int)DataValue.LenFileData);
    int result = hash.Compute_MD5(nullptr);
    // On failure only DataValueBase64 is cleared; the previous HashID stays.
    if (!result) {
        LOG_ERRO("Falha ao criar o HashID\n");
        DataValueBase64.Clear();
        return TRACE_RET(0);
    }
    HashID.Clear();
    DataValueBase64.Clear();
    HashID.AddString(hash.digestHexAscii);
    // Encodes the padded bytes, not DataValue; if encoding yields null, DataValueBase64 stays
    // empty yet the method still returns the hash result.
    char *base64 = TPlatHASH::Encode_Base64(DataValuePadded.FileData, (int)DataValuePadded.LenFileData, 1);
    if (base64) {
        DataValueBase64.AddString(base64);
        free(base64);
    }
    return TRACE_RET(result);
}

int TDataEncryptDecrypt::LoadDataResultBase64(const char *SetDataResultBase64)
{
    TRACE_0("SetDataResultBase64=[%p]", (const void *)SetDataResultBase64);
    // Cleared first, so a null or undecodable input leaves no stale result.
    DataResult.Clear();
    if (!SetDataResultBase64) {
        LOG_ERRO("Parametro invalido, SetDataResultBase64=[%p]\n", (const void *)SetDataResultBase64);
        return TRACE_RET(0);
    }
    if (!TPlatHASH::Decode_Base64(SetDataResultBase64, &DataResult)) {
        LOG_ERRO("Falha ao Decodificar SetDataResultBase64=[%s]\n", SetDataResultBase64);
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}
