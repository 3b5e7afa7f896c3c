/*
 * Builds the machine identity. Windows calls and platform COM queries fill seven fixed-size texts:
 * host, user, disk product, vendor and serial, processor name and id. Their non-empty texts are
 * hashed with SHA-256 into the dna, and the identity document is built from dna, hostname and
 * user. Update is the entry point: it runs Gather, BuildIdentity and UpdateQRCode in that order,
 * each step using the previous step's output, and any failure resets the texts, the hash and the
 * document. The optional QR code is owned by the identity and receives the identity text widened
 * to wide characters.
 */
#include "TNRIdentify.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "TPlatTrace.h"
#include "TQRCode.h"

TNRIdentify::TNRIdentify() : QRCode(nullptr)
{
    TRACE_0();
    Clear();
}

TNRIdentify::~TNRIdentify()
{
    TRACE_0();
    delete QRCode;
}

void TNRIdentify::SetQRCode(TQRCode *qrCode)
{
    TRACE_0("qrCode=[%p]", (void *)qrCode);
    // Passing the pointer already held keeps that object alive; any other pointer, including null,
    // first destroys the former code.
    if (qrCode != QRCode)
        delete QRCode;
    QRCode = qrCode;
}

int TNRIdentify::Clear()
{
    TRACE_0();
    memset(ProcessorName, 0, sizeof ProcessorName);
    memset(ProcessorId, 0, sizeof ProcessorId);
    memset(DiskProduct, 0, sizeof DiskProduct);
    memset(DiskVendor, 0, sizeof DiskVendor);
    memset(DiskSerial, 0, sizeof DiskSerial);
    memset(HostName, 0, sizeof HostName);
    memset(UserName, 0, sizeof UserName);
    // Here only the QR code's text is emptied; Update clears the hash and the document itself.
    if (QRCode)
        QRCode->SetValue(std::wstring());
    return TRACE_RET(1);
}

// Host, user, disk and processor facts into the seven texts.
int TNRIdentify::Gather()
{
    TRACE_0();
    LOG_INFO_L("-> IN GetComputerNameA\n");
    // The size passed is one less than the buffer, so the call is never given the last byte, which
    // Clear left zero.
    DWORD len = NR_IDENTIFY_TEXT_SIZE - 1;
    BOOL ok = GetComputerNameA(HostName, &len);
    LOG_INFO_L("<- OUT GetComputerNameA\n");
    if (!ok) {
        LOG_ERRO("Falha no GetComputerNameA\n");
        return TRACE_RET(0);
    }

    LOG_INFO_L("-> IN GetUserNameA\n");
    len = NR_IDENTIFY_TEXT_SIZE - 1;
    ok = GetUserNameA(UserName, &len);
    LOG_INFO_L("<- OUT GetUserNameA\n");
    if (!ok) {
        LOG_ERRO("Falha no GetUserNameA\n");
        return TRACE_RET(0);
    }

    TPlatCOM platCOM;
    TPlatDiskInfo disk;
    // The struct is zero-filled so that fields the call leaves unset are copied over as empty
    // texts.
    memset(&disk, 0, sizeof disk);
    LOG_INFO_L("-> IN platCOM.GetDiskInfo\n");
    int okCOM = platCOM.GetDiskInfo(0, &disk);
    LOG_INFO_L("<- OUT platCOM.GetDiskInfo\n");
    if (!okCOM) {
        LOG_ERRO("Falha no platCOM.GetDiskInfo\n");
        return TRACE_RET(0);
    }
    memcpy(DiskProduct, disk.ProductId, sizeof DiskProduct);
    memcpy(DiskVendor, disk.VendorId, sizeof DiskVendor);
    memcpy(DiskSerial, disk.SerialNumber, sizeof DiskSerial);

    TPlatCPUInfo cpu;
    memset(&cpu, 0, sizeof cpu);
    LOG_INFO_L("-> IN platCOM.GetCPUInfo\n");
    okCOM = platCOM.GetCPUInfo(&cpu);
    LOG_INFO_L("<- OUT platCOM.GetCPUInfo\n");
    if (!okCOM) {
        LOG_ERRO("Falha no platCOM.GetCPUInfo\n");
        return TRACE_RET(0);
    }
    memcpy(ProcessorName, cpu.ProcessorName, sizeof ProcessorName);
    memcpy(ProcessorId, cpu.ProcessorId, sizeof ProcessorId);
    return TRACE_RET(1);
}

// The dna from the seven texts, then the identity document.
int TNRIdentify::BuildIdentity()
{
    TRACE_0();
    // The texts go to the hash in this fixed order, so reordering the array changes every dna
    // computed from the same machine.
    const char *facts[] = {HostName, UserName, DiskProduct, DiskVendor, DiskSerial, ProcessorName, ProcessorId};
    for (const char *fact : facts)
        if (fact[0] && !hashDNA.Add(fact)) // an empty text adds nothing
            return TRACE_RET(0);
    // A null digestHexAscii is treated as a failure even when the compute call itself reports
    // success.
    if (!hashDNA.Compute_SHA256(nullptr) || !hashDNA.digestHexAscii) {
        LOG_ERRO("Falha ao calcular o SHA256 do dna\n");
        return TRACE_RET(0);
    }

    // Only dna, hostname and user go into the document; the disk and processor facts reach it only
    // through the dna.
    if (!jsonIdentify.Add("dna", hashDNA.digestHexAscii) || !jsonIdentify.Add("hostname", HostName) ||
        !jsonIdentify.Add("user", UserName) || !jsonIdentify.EncodeJSON(0) || !jsonIdentify.TextJSON) {
        LOG_ERRO("Falha ao montar o JSON de identificacao\n");
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

// The identity text into the QR code (widened byte by byte, so the code holds the same bytes).
int TNRIdentify::UpdateQRCode()
{
    TRACE_0();
    // With no QR code there is nothing to draw, and the step counts as done.
    if (!QRCode)
        return TRACE_RET(1);
    std::wstring text;
    // Each byte becomes one wchar_t of the same value, so a byte above 127 keeps its value and
    // multibyte UTF-8 is not decoded.
    for (const char *c = jsonIdentify.TextJSON; c && *c; c++)
        text.push_back((wchar_t)(unsigned char)*c);
    return TRACE_RET(QRCode->SetValue(text) ? 1 : 0);
}

int TNRIdentify::Update()
{
    TRACE_0();
    Clear();
    // Every update starts from an empty digest and document, so the dna is always the
    // digest of these seven texts alone, and a failed update leaves no identity behind.
    hashDNA.Clear();
    hashDNA.ClearDigest(0);
    jsonIdentify.Clear();

    // Because of short-circuit evaluation, BuildIdentity runs only after Gather succeeds, and
    // UpdateQRCode only after BuildIdentity succeeds.
    if (Gather() && BuildIdentity() && UpdateQRCode())
        return TRACE_RET(1);

    Clear();
    hashDNA.Clear();
    hashDNA.ClearDigest(0);
    jsonIdentify.Clear();
    return TRACE_RET(0);
}
