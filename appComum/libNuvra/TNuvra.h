#pragma once
#include "TCertificateStore.h"
#include "TListCertificate.h"
#include "TNRConex.h"
#include "TNRIdentify.h"
#include "TPlatStringJSON.h"
#include "TPlatThread.h"

class TModAppConfig;

// Numbered states reported through TNuvra::UpdateState as (state, a, b).
enum {
    NR_STATE_CERTSERVER_BEGIN = 0,   // the certificate load begins
    NR_STATE_LIST_ITEM = 1,          // a = index of the received element, b = number of elements
    NR_STATE_CERTSERVER_REMOVE = 2,  // the provider's certificates are being removed from the store
    NR_STATE_CERTSERVER_INSTALL = 3, // the received certificates are being installed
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

// The process's application state: the service client, the machine identity, the user's
// certificates bound to our CryptoAPI provider, the outcome of the last version check and the
// state reports of long operations. No lock: one thread uses it at a time.
class TNuvra {
public:
    TPlatThread Thread;
    // Set when its func is not null; both are null after construction.
    TNuvraFuncUpdateState funcUpdateState;
    TNuvraFuncToSync funcToSync;
    TNRConex Conex;
    TNRIdentify Identify;
    TCertificateStore CertStore;
    TListCertificate listCertStore;
    unsigned char IsNewVersion;
    TPlatStringJSON infoGetNewVersion;

    explicit TNuvra(TModAppConfig *config);
    ~TNuvra();
    TNuvra(const TNuvra &) = delete;
    TNuvra &operator=(const TNuvra &) = delete;

    // Reports a state: funcUpdateState (its flag is the result, 1 without it), then funcToSync on
    // the main thread through Thread.
    int UpdateState(int state, void *a, void *b);

    // The version check with its states 8 and 9; identify is the address of Identify. Runs on
    // the calling thread (the loader thread in the desktop program).
    int Load_VersionCheck_Thread(TNRIdentify *identify);
    // Downloads the installer from byte skip on into Conex's write hook (the updater's).
    int Load_VersionDownload(TNRIdentify *identify, TPlatStringJSON *info, long long skip);
    // Replaces listCertStore by the certificates of the user's "MY" store bound to NR_CSP_NAME.
    int Load_CertStore();

private:
    static int ConexOwnerState(void *data, int state, void *a, void *b);
};
