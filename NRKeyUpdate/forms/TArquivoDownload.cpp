/*
 * Keeps one downloaded installer reachable only through handles. OpenWrite opens or creates the
 * file for appending after Acceptable has checked it. Write gathers the bytes in a buffer that
 * Flush empties to disk. OpenVerify closes the writing handle and reopens the file read-only, and
 * refuses it unless its volume serial and file index match the ones recorded by OpenWrite. A write
 * error sets writeFailed, which blocks every later Write and Flush until the next OpenWrite;
 * Close, also run by the destructor, releases the writing handle before the verifying one.
 */
#include "TArquivoDownload.h"

#include <cstring>

#include "PlatRotinas.h"
#include "TPastaAtualizacao.h"
#include "TPlatTrace.h"

namespace atualizador {

namespace {

// The user-facing text for a file refused by Acceptable or by the identity check in OpenVerify.
std::string RefusedText(const std::string &fileName)
{
    return "O arquivo local '" + fileName + "' não foi criado pelo atualizador e não será usado.";
}

} // namespace

TArquivoDownload::TArquivoDownload()
    : hWrite(INVALID_HANDLE_VALUE), hVerify(INVALID_HANDLE_VALUE), length(0), writeFailed(false), volume(0), indexHigh(0),
      indexLow(0)
{
}

TArquivoDownload::~TArquivoDownload()
{
    Close();
}

// Runs the rules in order, and the first one that fails sets *reason and returns false. *info is
// filled by the first call and is read afterwards by both callers for the file's identity.
bool TArquivoDownload::Acceptable(HANDLE file, BY_HANDLE_FILE_INFORMATION *info, std::string *reason)
{
    if (!GetFileInformationByHandle(file, info)) {
        *reason = "sem informações";
        return false;
    }
    // Because the file is opened with FILE_FLAG_OPEN_REPARSE_POINT, a link at the name is seen
    // here as a reparse point and refused, as are directories and devices.
    if (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
        *reason = "não é um arquivo comum";
        return false;
    }
    // Another name for the same file would let whoever holds it change what is checked.
    if (info->nNumberOfLinks != 1) {
        *reason = "tem " + std::to_string(info->nNumberOfLinks) + " nomes";
        return false;
    }
    if (!TPastaAtualizacao::OwnedByUser(file)) {
        *reason = "pertence a outro usuário";
        return false;
    }
    return true;
}

bool TArquivoDownload::OpenWrite(const std::string &name, std::string *detail)
{
    TRACE_0("fileName=[%s]", name.c_str());
    // Releases the handles of any earlier download, writing out its buffered bytes, before the
    // fields are reset for the new name.
    Close();
    fileName = name;
    length = 0;
    writeFailed = false;
    std::wstring wide;
    if (!rot_AnsiToWide(name.c_str(), &wide) || wide.empty()) {
        *detail = "Falha ao tentar abrir arquivo local.Arquivo '" + name + "'";
        return TRACE_RET(false);
    }
    // Nobody else writes, deletes or renames it while it is being received; a link at the name
    // is opened itself, not what it points to.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LOG_ERRO("Falha ao abrir FileNameDownload=[%s] GetLastError=[%s]\n", name.c_str(), rot_GetLastErrorText());
        *detail = "Falha ao tentar abrir arquivo local.Arquivo '" + name + "'";
        return TRACE_RET(false);
    }
    // Must be read right after CreateFileW: with OPEN_ALWAYS it tells a reopened file from a new
    // one. The value is only logged.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info;
    std::string reason;
    LARGE_INTEGER end = {};
    if (!Acceptable(file, &info, &reason)) {
        LOG_ERRO("Arquivo recusado, FileNameDownload=[%s] existia=[%d] motivo=[%s]\n", name.c_str(), existed ? 1 : 0,
                 reason.c_str());
        CloseHandle(file);
        *detail = RefusedText(name);
        return TRACE_RET(false);
    }
    // Moving to the end makes every write append, so an interrupted download resumes where it
    // stopped. For example, 3 MB already on disk gives Length() == 3145728 before any Write.
    if (!SetFilePointerEx(file, LARGE_INTEGER(), &end, FILE_END)) {
        LOG_ERRO("Falha ao posicionar no fim de FileNameDownload=[%s] GetLastError=[%s]\n", name.c_str(),
                 rot_GetLastErrorText());
        CloseHandle(file);
        *detail = "Falha ao tentar abrir arquivo local.Arquivo '" + name + "'";
        return TRACE_RET(false);
    }
    hWrite = file;
    length = end.QuadPart;
    // The identity that OpenVerify compares against, so that a different file later put at the
    // same name is recognised.
    volume = info.dwVolumeSerialNumber;
    indexHigh = info.nFileIndexHigh;
    indexLow = info.nFileIndexLow;
    buffer.clear();
    buffer.reserve(WRITE_BUFFER);
    return TRACE_RET(true);
}

bool TArquivoDownload::Flush()
{
    // With nothing buffered there is nothing to write; only the lasting failure state is reported.
    if (buffer.empty())
        return !writeFailed;
    const unsigned char *at = buffer.data();
    size_t left = buffer.size();
    while (left > 0 && !writeFailed) {
        DWORD written = 0;
        // WriteFile takes a DWORD count, so a larger buffer goes in pieces of at most 0x40000000
        // bytes, and a short write loops for the rest.
        const DWORD piece = left > 0x40000000 ? 0x40000000 : (DWORD)left;
        // written == 0 counts as a failure, so the loop cannot spin without making progress.
        if (!WriteFile(hWrite, at, piece, &written, nullptr) || written == 0) {
            LOG_ERRO("Falha ao gravar FileNameDownload=[%s] GetLastError=[%s]\n", fileName.c_str(), rot_GetLastErrorText());
            writeFailed = true;
        }
        at += written;
        left -= written;
    }
    // The buffer is emptied even after a failure: those bytes are dropped, and writeFailed keeps
    // refusing further writes.
    buffer.clear();
    return !writeFailed;
}

bool TArquivoDownload::Write(const void *data, size_t size)
{
    if (hWrite == INVALID_HANDLE_VALUE || writeFailed)
        return false;
    // Flushes before appending when the new bytes would pass WRITE_BUFFER. For example, 1,000,000
    // bytes buffered plus 100,000 new ones exceed 1,048,576, so the million go to disk first.
    if (buffer.size() + size > WRITE_BUFFER && !Flush())
        return false;
    buffer.insert(buffer.end(), (const unsigned char *)data, (const unsigned char *)data + size);
    // A buffer that has reached WRITE_BUFFER, as with a single write of at least that size, goes
    // straight on to disk.
    if (buffer.size() >= WRITE_BUFFER && !Flush())
        return false;
    // Length grows only when the bytes were accepted, buffered or written.
    length += (long long)size;
    return true;
}

bool TArquivoDownload::CloseWrite()
{
    if (hWrite == INVALID_HANDLE_VALUE)
        return true;
    // The handle is closed even when the final flush failed; the failure is only reported through
    // the return value.
    const bool ok = Flush();
    CloseHandle(hWrite);
    hWrite = INVALID_HANDLE_VALUE;
    buffer.clear();
    // Releases the megabyte reserved by OpenWrite.
    buffer.shrink_to_fit();
    return ok;
}

bool TArquivoDownload::OpenVerify(std::string *detail)
{
    TRACE_0("fileName=[%s]", fileName.c_str());
    // Closes the writing handle first, because its share mode allows only reading and would make
    // the read-only reopen fail. Its result is acted on only after any older verifying handle has
    // been closed.
    const bool written = CloseWrite();
    if (hVerify != INVALID_HANDLE_VALUE) {
        CloseHandle(hVerify);
        hVerify = INVALID_HANDLE_VALUE;
    }
    if (!written) {
        *detail = "Falha ao salvar o arquivo recebido.";
        return TRACE_RET(false);
    }
    std::wstring wide;
    rot_AnsiToWide(fileName.c_str(), &wide);
    // Read-only, shared for reading only: from here to the installer's start nobody writes,
    // deletes or renames it (the start itself only reads it).
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LOG_ERRO("Falha ao abrir para verificação FileNameDownload=[%s] GetLastError=[%s]\n", fileName.c_str(),
                 rot_GetLastErrorText());
        *detail = "Falha ao calcular CheckSum do Arquivo.";
        return TRACE_RET(false);
    }
    BY_HANDLE_FILE_INFORMATION info;
    std::string reason;
    // Acceptable again, plus the same volume serial and file index, so a file swapped in at the
    // name after OpenWrite is refused even if it passes the other rules. When only the identity
    // differs, reason stays empty and the log says "outro arquivo".
    if (!Acceptable(file, &info, &reason) || info.dwVolumeSerialNumber != volume || info.nFileIndexHigh != indexHigh ||
        info.nFileIndexLow != indexLow) {
        LOG_ERRO("Arquivo trocado depois do download, FileNameDownload=[%s] motivo=[%s]\n", fileName.c_str(),
                 reason.empty() ? "outro arquivo" : reason.c_str());
        CloseHandle(file);
        *detail = RefusedText(fileName);
        return TRACE_RET(false);
    }
    hVerify = file;
    return TRACE_RET(true);
}

void TArquivoDownload::Close()
{
    // Writes and closes the writing handle before releasing the verifying one.
    CloseWrite();
    if (hVerify != INVALID_HANDLE_VALUE) {
        CloseHandle(hVerify);
        hVerify = INVALID_HANDLE_VALUE;
    }
}

} // namespace atualizador
