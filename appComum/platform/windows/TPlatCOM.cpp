/*
 * Reads hardware identity texts: the product, vendor and serial texts of a physical disk from the
 * storage driver's device descriptor, and the first processor's name and identifier from the
 * registry. Both fill fixed text fields owned by the caller. They return 1 on success, or 0 with a
 * log record on failure. The helpers bound every copy, so each field stays zero-terminated
 * whatever the driver or registry answers.
 */
#include "TPlatCOM.h"

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TPlatDebug.h"

namespace {

// A descriptor larger than this is no descriptor.
const DWORD MAX_DESCRIPTOR_SIZE = 0x10000;

// The zero-terminated text at offset inside the lenData bytes answered by the driver;
// an offset of 0 or outside the answer gives an empty field.
void CopyDescriptorText(char *field, const unsigned char *data, DWORD lenData, DWORD offset)
{
    // The field is cleared first, so an absent or out-of-range text leaves it empty and
    // terminated.
    memset(field, 0, PLAT_COM_TEXT_SIZE);
    if (offset == 0 || offset >= lenData)
        return;
    const char *text = reinterpret_cast<const char *>(data + offset);
    // The length is bounded by the bytes after offset, so a text with no terminator stops at the
    // end of the answer.
    size_t len = strnlen(text, lenData - offset);
    // One byte is kept for the terminator that the memset left.
    if (len > PLAT_COM_TEXT_SIZE - 1)
        len = PLAT_COM_TEXT_SIZE - 1;
    memcpy(field, text, len);
}

// One text value of at most 100 bytes; the field is untouched when the value cannot be read.
void ReadRegText(HKEY key, const char *name, char *field)
{
    // The buffer is one byte larger than the length given to the query, so the value stays
    // zero-terminated even when the stored text has no terminator. A longer value fails the query,
    // and the field keeps its old content.
    char value[PLAT_COM_TEXT_SIZE + 1] = {};
    DWORD type = 0;
    DWORD len = PLAT_COM_TEXT_SIZE;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &len) != ERROR_SUCCESS)
        return;
    memset(field, 0, PLAT_COM_TEXT_SIZE);
    // The text is cut to PLAT_COM_TEXT_SIZE - 1 bytes, which leaves the field terminated.
    memcpy(field, value, strnlen(value, PLAT_COM_TEXT_SIZE - 1));
}

} // namespace

int TPlatCOM::GetDiskInfo(int index, TPlatDiskInfo *info)
{
    if (!info)
        return 0;
    char DiskFileName[64];
    snprintf(DiskFileName, sizeof DiskFileName, "\\\\.\\PhysicalDrive%d", index);
    // The handle asks for no read or write access; it is used only for the property query.
    HANDLE hDisk = CreateFileA(DiskFileName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hDisk == INVALID_HANDLE_VALUE) {
        LOG_ERRO("Falha no 'CreateFileA' do DiskFileName=[%s] GetLastError()=[%d]\n", DiskFileName,
                 (int)GetLastError());
        return 0;
    }

    STORAGE_PROPERTY_QUERY query;
    memset(&query, 0, sizeof query);
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;

    STORAGE_DESCRIPTOR_HEADER header;
    memset(&header, 0, sizeof header);
    DWORD bytesReturned = 0;
    // The first query asks only for the header, whose Size tells how large the whole descriptor
    // is.
    if (!DeviceIoControl(hDisk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header,
                         &bytesReturned, nullptr)) {
        LOG_ERRO("Falha no 'DeviceIoControl' do DiskFileName=[%s] GetLastError()=[%d]\n", DiskFileName,
                 (int)GetLastError());
        CloseHandle(hDisk);
        return 0;
    }

    // The size is kept at or above the fixed descriptor's size, so its offset fields can always be
    // read, and at or below MAX_DESCRIPTOR_SIZE.
    DWORD size = header.Size;
    if (size < sizeof(STORAGE_DEVICE_DESCRIPTOR))
        size = sizeof(STORAGE_DEVICE_DESCRIPTOR);
    if (size > MAX_DESCRIPTOR_SIZE)
        size = MAX_DESCRIPTOR_SIZE;
    unsigned char *buffer = static_cast<unsigned char *>(calloc(size, 1));
    if (!buffer) {
        CloseHandle(hDisk);
        return 0;
    }
    bytesReturned = 0;
    // The same query again, now into a buffer sized from the header.
    if (!DeviceIoControl(hDisk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer, size, &bytesReturned,
                         nullptr)) {
        LOG_ERRO("Falha no 'DeviceIoControl' 2 do DiskFileName=[%s] GetLastError()=[%d]\n", DiskFileName,
                 (int)GetLastError());
        free(buffer);
        CloseHandle(hDisk);
        return 0;
    }
    CloseHandle(hDisk);

    const STORAGE_DEVICE_DESCRIPTOR *descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR *>(buffer);
    // Offsets are checked against the bytes the driver actually returned, not the buffer's size;
    // an offset at or past them gives an empty field.
    DWORD lenData = bytesReturned < size ? bytesReturned : size;
    CopyDescriptorText(info->ProductId, buffer, lenData, descriptor->ProductIdOffset);
    CopyDescriptorText(info->VendorId, buffer, lenData, descriptor->VendorIdOffset);
    CopyDescriptorText(info->SerialNumber, buffer, lenData, descriptor->SerialNumberOffset);
    free(buffer);
    return 1;
}

int TPlatCOM::GetCPUInfo(TPlatCPUInfo *info)
{
    if (!info)
        return 0;
    HKEY key = nullptr;
    LONG result =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &key);
    if (result != ERROR_SUCCESS) {
        LOG_ERRO("Falha no 'RegOpenKeyEx' GetLastError()=[%d]\n", (int)result);
        return 0;
    }
    // A value that cannot be read leaves its field as the caller had it, and the call still
    // returns 1.
    ReadRegText(key, "ProcessorNameString", info->ProcessorName);
    ReadRegText(key, "Identifier", info->ProcessorId);
    RegCloseKey(key);
    return 1;
}
