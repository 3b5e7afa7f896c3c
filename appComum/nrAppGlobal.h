#pragma once
#include "TArvoIPClient.h"

class TArvoIPC;
class TModAppConfig;
class TNRProvider;
class TNuvra;

// The process-wide objects, each behind one pointer, created by nrAppGlobal_Start and destroyed
// by nrAppGlobal_Stop (the log writer is platDebug, TPlatDebug.h). A pointer stays null when its
// object could not be created; its users test it.
extern TModAppConfig *modAppConfig; // the edition's configuration
extern TNuvra *nrNuvra;             // the application state (service client, identity, certificates)
extern TNRProvider *nrProvider;     // the provider session of the two provider libraries
extern TArvoIPC *nrIPCServer;       // the pipe server, once this process is the receiving instance

// Start-up of every deliverable, once per process (program start, or library attach under the
// loader lock): formats the edition texts and sets the application title, then creates, each
// only while its pointer is null, the log writer, the configuration (which configures the log),
// the application state and the provider session. Creating is all it does: no thread, no
// library load, no service request, no certificate store; the identity and the store are read
// at the first provider session (TNRProvider::OpenStorageProvider) or by the programs' windows.
void nrAppGlobal_Start();

// Teardown, in this order, each when present, every pointer left null: the pipe server, the
// provider session (with its keys and hashes), the application state, the configuration, and
// last the log writer.
void nrAppGlobal_Stop();

// Sends command to the running instance of the installation over the pipe APP_IPC_NAME. 0 when
// it answered "OK" (it runs and took the command); 1 otherwise (no instance, a failed exchange
// or another answer). With a result of 1 and a handler, this process becomes the instance that
// receives the commands: the server is kept in nrIPCServer.
int nrAppGlobal_CheckInstance(TArvoIPCFunc handler, void *handlerContext, const char *command);
