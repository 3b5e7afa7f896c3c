#pragma once

// The process-wide start of the libraries behind the HTTPS client and the certificates.
//
// Each start happens once per process, at the first call, whichever thread makes it (the
// others wait for it), and never at construction or library attach: the provider libraries
// build their objects under the loader lock, where no library may be started. Nothing is
// undone at a program's teardown; the system releases it with the process. A library that the
// host application unloads gives back what it started (conex_StopTransfer, conex_StopOpenSSL).
//
// OpenSSL keeps state per thread (its error queue, its random generators). Linked in
// statically, nothing tells it that a thread ends, so this module does: every thread that ends
// while the module is loaded has its OpenSSL state released (OPENSSL_thread_stop).

// OpenSSL without any configuration file: neither a file named by the host process's
// OPENSSL_CONF nor one in OpenSSL's built-in folder is ever read, so no configuration can
// load a module or change the algorithms. Every use of OpenSSL that may look up object
// names (certificate loading, the HTTPS client) calls this first. 1 when OpenSSL is ready.
int conex_InitOpenSSL();

// For a library that the host application may unload before it ends: OpenSSL's cleanup, at
// the unload, when conex_InitOpenSSL ran. OpenSSL registers no process-exit handler of its own
// (it would be called into the unloaded library) and cannot be started again afterwards.
void conex_StopOpenSSL();

// What every transfer needs, started by the first one: OpenSSL as above, Windows Sockets 2.2
// and libcurl's global state. Returns the libcurl result code of that start (0: ready); a
// failure is logged once.
int conex_InitTransfer();

// For a library that the host application may unload before it ends: at the unload, once no
// transfer is left, libcurl's global state and this module's Windows Sockets reference are
// given back, when conex_InitTransfer started them (each unload would otherwise leave them to
// the host). Call it before conex_StopOpenSSL. Transfers cannot be started again afterwards.
void conex_StopTransfer();

// Told by a library's detach at the end of the process (not at an unload): the other threads
// were stopped wherever they were, so what they may have held (locks, connections) is not
// released any more but left to the system. Nothing undoes it.
void conex_SetProcessEnding();
int conex_ProcessEnding();
