#pragma once
#include "TCertificateProvider.h"
#include "TCertificateStore.h"
#include "TListCertificate.h"
#include "TListDispositivos.h"
#include "TNRConex.h"
#include "TNRIdentify.h"
#include "TPlatStringJSON.h"
#include "TPlatThread.h"

class TModAppConfig;

// Numbered states reported through TNuvra::UpdateState as (state, a, b).
enum {
    NR_STATE_CERTSERVER_BEGIN = 0,   // the certificate load begins
    NR_STATE_LIST_ITEM = 1,          // a = index of the received element, b = number of elements
    NR_STATE_CERTSERVER_REMOVE = 2,  // the store is about to be brought in line with the received list
    NR_STATE_CERTSERVER_INSTALL = 3, // the received certificates are installed, then those no longer listed removed
    NR_STATE_CERTSERVER_RELOAD = 4,  // the store's list is being reloaded
    NR_STATE_CERTSERVER_END = 5,     // a = result
    NR_STATE_DISPSERVER_BEGIN = 6,   // the device load begins
    NR_STATE_DISPSERVER_END = 7,     // a = result
    NR_STATE_VERSION_BEGIN = 8,      // the version check begins
    NR_STATE_VERSION_END = 9,        // a = result, b = IsNewVersion
};

// State callback: owner's (state, a, b), run on the thread that reports the state; its flag is
// UpdateState's result. a and b carry integers.
struct TNuvraFuncUpdateState {
    int (*func)(void *owner, int state, void *a, void *b);
    void *owner;
};

// Called on the program's main thread after each state.
struct TNuvraFuncToSync {
    void (*func)(void *owner);
    void *owner;
};

// How long the end of a TNuvra waits for its loader thread, in milliseconds.
enum { NUVRA_LOADER_STOP_WAIT_MS = 5000 };

// The process's application state: the service client, the machine identity, the user's
// certificates bound to our CryptoAPI provider, the outcome of the last version check and the
// state reports of long operations. No lock: one thread uses it at a time.
//
// A loader may run on Thread inside the object, so it is ended by Destroy, never by delete:
// Destroy stops the loader, waits for it within a time limit and frees the object only once
// the loader is gone.
class TNuvra {
public:
    TPlatThread Thread;
    // Set when its func is not null; both are null after construction.
    TNuvraFuncUpdateState funcUpdateState;
    TNuvraFuncToSync funcToSync;
    TNRConex Conex;
    TNRIdentify Identify;
    // Desktop program: registration of the two provider libraries (installer's command line).
    TCertificateProvider CertProvider;
    TCertificateStore CertStore;
    TListCertificate listCertStore;
    // Desktop program: the certificates and the devices received from the service.
    TListCertificate listCertServer;
    TListDispositivos listDisp;
    unsigned char IsNewVersion;
    TPlatStringJSON infoGetNewVersion;

    explicit TNuvra(TModAppConfig *config);
    TNuvra(const TNuvra &) = delete;
    TNuvra &operator=(const TNuvra &) = delete;

    // Asks the loader to stop (it ends at its next step: its states report nothing more and no
    // callback runs for it any more; Conex's IsUserCloseWindow is set, which ends the exchange
    // under way) and waits up to milliseconds for it; on the main thread the calls handed to it keep running while it
    // waits, so a loader waiting in a synchronised call is not stuck. 1 when no loader runs
    // any more; 0 (logged) when it still runs at the time limit.
    int Close(unsigned int milliseconds = NUVRA_LOADER_STOP_WAIT_MS);
    // Close, then frees the object: 1. When the loader is still running at the time limit the
    // object is left allocated on purpose (logged), since the loader still uses it, and the
    // result is 0: the caller must then keep alive, for the rest of the process, what it handed
    // to the object (the configuration). A null nuvra gives 1.
    static int Destroy(TNuvra *nuvra, unsigned int milliseconds = NUVRA_LOADER_STOP_WAIT_MS);

    // Reports a state: funcUpdateState (its flag is the result, 1 without it), then funcToSync on
    // the main thread through Thread. On a worker thread that was asked to stop it calls
    // neither and returns 0, which ends the loader at its next step.
    int UpdateState(int state, void *a, void *b);

    // Desktop program: the state callback (run on the loader thread; it only records the
    // state, and a 0 stops the load at its next step) and the function run on the main thread
    // after each state (it shows what was recorded).
    void SetFuncUpdateState(TNuvraFuncUpdateState setFuncUpdateState, TNuvraFuncToSync setFuncToSync);

    // Desktop program: the loads on Thread, one at a time. 1 when the load was started; 0
    // (logged) while another runs. The outcome arrives through the states.
    int Load_CertServer();
    int Load_DispServer();
    int Load_VersionCheck();

    // The certificate load, with its states 0 to 5: desktop token, the list of the account's
    // certificates, then the received ones installed in the user's "MY" store bound to
    // NR_CSP_NAME (with the authorities that anchor them), after which the certificates of our
    // provider the list no longer holds are removed, and listCertStore read again. Every step
    // only when all before it succeeded; state 5 always ends it (a = the result).
    int Load_CertServer_Thread(TNRIdentify *identify);
    // The device load: state 6, desktop token, the device list, state 7 (a = the result).
    int Load_DispServer_Thread(TNRIdentify *identify);

    // The version check with its states 8 and 9; identify is the address of Identify. Runs on
    // the calling thread (the loader thread in the desktop program).
    int Load_VersionCheck_Thread(TNRIdentify *identify);
    // Downloads the installer from byte skip on into Conex's write hook (the updater's).
    int Load_VersionDownload(TNRIdentify *identify, TPlatStringJSON *info, long long skip);
    // Replaces listCertStore by the certificates of the user's "MY" store bound to NR_CSP_NAME.
    int Load_CertStore();
    // Desktop program: removes from the user's stores the certificates of NR_CSP_NAME (and the
    // authorities installed with them) and empties listCertServer and listCertStore. 0 (logged)
    // while a load runs, since the load uses both lists; 1 otherwise.
    int Remove_CertStore();

private:
    // Only through Destroy.
    ~TNuvra();

    static int ConexOwnerState(void *data, int state, void *a, void *b);
    // Starts one load on Thread unless one runs.
    int StartLoad(void (*load)(void *nuvra, void *identify));
    // 1 (logged) when the calling loader was asked to stop.
    static int LoaderStopped();
};
