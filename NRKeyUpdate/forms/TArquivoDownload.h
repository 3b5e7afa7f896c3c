#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace atualizador {

// The installer file of one download, reached through handles only, from its first byte to
// the start of the installer:
// - OpenWrite opens (or creates) it for appending, without following a link, and takes only
//   a file the updater can have made itself: a regular file with a single name, owned by the
//   user. A file of an interrupted download that passes goes on from its end.
// - OpenVerify ends the writing and opens the same file (checked by its identity) for reading
//   while nobody may write, delete or rename it; the digest is read through that handle and
//   it is kept until the installer's process exists.
// Used by one thread at a time.
class TArquivoDownload {
public:
    // Writes reach the disk a megabyte at a time.
    enum { WRITE_BUFFER = 1024 * 1024 };

    TArquivoDownload();
    ~TArquivoDownload();
    TArquivoDownload(const TArquivoDownload &) = delete;
    TArquivoDownload &operator=(const TArquivoDownload &) = delete;

    // Opens fileName for writing at its end (closing whatever this object held). false with
    // the reason in *detail (for the user) when it cannot be opened or is refused; a refused
    // file is neither written nor changed.
    bool OpenWrite(const std::string &fileName, std::string *detail);
    bool Writing() const { return hWrite != INVALID_HANDLE_VALUE; }
    // The file's length, what is still buffered included.
    long long Length() const { return length; }
    // Appends the bytes; false when the file is not open for writing or the disk refused them.
    bool Write(const void *data, size_t size);
    // Writes what is buffered and closes the writing handle; false when the buffered bytes could
    // not be written. Nothing happens when the file is not open for writing.
    bool CloseWrite();

    // Closes the writing handle and opens the file for the checks and the start of the
    // installer: read access, shared for reading only. false (with *detail) when the file at the
    // name is no longer the one written.
    bool OpenVerify(std::string *detail);
    // The handle opened by OpenVerify, or INVALID_HANDLE_VALUE.
    HANDLE VerifyHandle() const { return hVerify; }

    // Closes everything; what is still buffered is written first.
    void Close();
    const std::string &FileName() const { return fileName; }

private:
    HANDLE hWrite;
    HANDLE hVerify;
    std::string fileName;
    long long length;
    std::vector<unsigned char> buffer;
    bool writeFailed;
    // The written file's identity: volume serial number and file index.
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;

    bool Flush();
    // A regular file with one name, owned by the user: what the updater itself creates.
    static bool Acceptable(HANDLE file, BY_HANDLE_FILE_INFORMATION *info, std::string *reason);
};

} // namespace atualizador
