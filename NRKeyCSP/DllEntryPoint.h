#pragma once
#include <windows.h>

// The library entry routine of both provider libraries (their DllMain calls it). Process
// attach runs the process start-up (nrAppGlobal_Start), process detach the teardown
// (nrAppGlobal_Stop); when the application unloads the library (not at the end of the process)
// what its use started is given back too, so that loading it again and again keeps nothing
// behind. Nothing happens per thread. TRUE, or FALSE after an exception, so that a failed
// attach makes Windows refuse the library.
//
// It runs under the loader lock: start-up only creates objects. The identity, the certificate
// store, libcurl, Winsock and OpenSSL are set up at the first provider session.
BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
