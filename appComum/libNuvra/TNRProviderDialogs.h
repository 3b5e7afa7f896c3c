#pragma once

#include "TFRequestPush.h" // the outcomes of the waiting dialog (PUSH_RESULT_*)

class TNRProviderKey;

// The two dialogs the provider core shows inside the calling application, modally, on the
// thread that called the provider (which holds the session mutex all along).
class TNRProviderDialogs {
public:
    virtual ~TNRProviderDialogs();

    // The waiting dialog of key's open authorization request (TFRequestPush::AbreForm): its
    // worker polls the service (TNRConex::Request_TokenSign for key) until the user answers or
    // closes it. Returns its resultRequest.
    virtual int RequestPush(TNRProviderKey *key) = 0;
    // The error dialog (TFErrorShow::AbreForm) with the title, the text and, when
    // IsShowOpenInstaller is set, the button that opens the installer. Returns its modal result.
    virtual int ErrorShow(int IsShowOpenInstaller, const char *title, const char *text) = 0;
};

// The dialogs in use: the ones bound, else the provider's own.
TNRProviderDialogs *nrProviderDialogs_Get();
// Binds other dialogs (not owned); null goes back to the provider's own.
void nrProviderDialogs_Bind(TNRProviderDialogs *dialogs);
