#pragma once
#include <stdexcept>
#include <string>

class TArvoMemory;
class TPlatMutex;

// Common routines shared by every module.

// ---- files and directories
// Reads a whole file into a new C-heap block (zero byte behind the content); the caller frees it.
int rot_LoadFileToMemory(const char *FileName, unsigned char **FileInMemory, unsigned int *length);
// Writes the bytes in one write with the C stream mode given ("ab" appends).
int rot_AppendSaveFileToMemory(const char *FileName, const void *FileInMemory, unsigned int LenFileInMemory,
                               const char *mode);
// Creates one directory (its parent must exist); an existing directory or a failure is only logged.
void CreatePath(const char *PathName);

// ---- bytes and text
// n bytes -> new C-heap string of 2n upper-case hexadecimal digits (caller frees).
char *rot_BinToHex(const void *buff, unsigned int len);
// Pairs of hexadecimal digits -> bytes in a shared static block of 1,024 bytes, overwritten by the
// next call; a character that is no hexadecimal digit counts as 0.
const unsigned char *rot_HexToBin(const char *hex, unsigned int *lenOut);
// The value of one hexadecimal digit (either case), -1 for any other character.
int rot_HexValue(char c);
// Copies len bytes in reverse order; returns len (0 and a log record for a null pointer).
int memcpy_InverterBytes(void *buffDest, const void *buffOrigem, int len);
// The same without the check, for the TLV container.
int memcpy_InverterBytesNoCheck(void *buffDest, const void *buffOrigem, int len);
// len narrow bytes (len < 0: the string length) -> 16-bit units (Latin-1), then a 16-bit zero.
void rot_Widen(wchar_t *dest, const char *src, int len);
// 0 when the narrow and the wide string hold the same characters (byte == unit), else -1.
int rot_CompareNarrowWide(const char *narrow, const wchar_t *wide);
// Low byte of each UTF-16 unit, in a ring of 50 reusable buffers of the calling thread (valid until
// that thread has made 50 more, or ends).
char *rot_TempNarrow(const std::wstring &text);
// Upper-case form (system locale) of a narrow string, as a temporary narrow string; null stays null.
char *rot_AnsiUpperCase(const char *text);
// 1 when both narrow strings are equal once upper-cased as rot_AnsiUpperCase does (each byte a
// Latin-1 character), else 0 (also for a null one); needs no temporary string.
int rot_AnsiSameText(const char *first, const char *second);
// Text of the system's 8-bit code page (what the "A" functions give, such as window titles) as
// UTF-16 units, one per wchar_t; 0 for a null text or one the code page cannot convert.
int rot_AnsiToWide(const char *text, std::wstring *wide);
// The first min(length, 19) characters with the C library's decimal conversion.
int rot_TextToInt(const char *text, int length);
// The first 19 characters with the C library's floating-point conversion.
double rot_TextToFloat(const char *text);

// Raised by rot_StrToInt for text that is not an integer.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Strict integer conversion: optional spaces and sign, decimal digits, in the 32-bit range;
// anything else throws EConvertError.
int rot_StrToInt(const char *text);

// ---- checksums and random bytes
unsigned int rot_CRC32(const void *buff, unsigned int len);
// Appends LenBuffrandom bytes from the system's cryptographic generator, none of them zero unless
// CanRandomZero; returns how many were appended.
int RandomGenerateBuffer(TArvoMemory *BuffToAppend, int LenBuffrandom, int CanRandomZero);

// ---- system texts (shared static buffers where noted)
// "0x%08X: <system message>" for the thread's last error (shared static buffer).
const char *rot_GetLastErrorText();
// "WIN32": the platform part of every log file name.
const char *rot_PlatformName();
// "%d.%d.%d" from a file's version resource, "" without one (shared static buffer).
const char *rot_GetFileVersion(const char *FileName);
// The version of the running process's executable.
const char *rot_GetOwnVersion();
// The application title shown by windows and used by the title-and-version text.
void rot_SetApplicationTitle(const char *title);
const char *rot_GetApplicationTitle();
// "%s - %s": title and own version, computed once.
const char *rot_GetTitleVersion();

// ---- the process's session
// 1 when windows of this process can reach a user: its window station is visible and it does
// not run in session 0 (where services run). Decided at the first call, then kept.
int rot_IsInteractiveSession();
// The decision itself: a window station known not to be visible (stationKnown, WSF_VISIBLE not in
// stationFlags), or a known session 0, give 0; what could not be found out counts as interactive.
int rot_InteractiveDecide(int stationKnown, unsigned long stationFlags, int sessionKnown, unsigned long sessionId);

// ---- what a module keeps until it ends
// A process-wide lock of the module, made by the first call, on whichever thread comes first,
// into *slot (a static of the caller, null until then). It is made without the C++ runtime's
// thread machinery, which keeps state of the calling thread that an unloaded library would
// leave behind. It lives until rot_ReleaseAtUnload.
TPlatMutex &rot_ModuleLock(TPlatMutex *volatile *slot);
// Called last by a library that the host application unloads, once nothing of it runs any
// more: destroys the module's locks (their slots become null) and gives back the C++ runtime's
// emergency pool for exceptions, which every load of the library takes. A program never calls
// it: its statics may go away while other threads still run, and the system takes everything
// with the process.
void rot_ReleaseAtUnload();
