#pragma once

class TNRProviderKey;

// Outcomes of the waiting dialog (its resultRequest).
enum {
    NR_PUSH_APPROVED = 1,     // approved: the signing token is valid and its registry copy written
    NR_PUSH_CLOSED = 2,       // closed by the user, or by its countdown
    NR_PUSH_NOT_APPROVED = 3, // still pending, cancelled, certificate disabled, unknown answer
    NR_PUSH_REFUSED = 5,      // rejected or expired at the service, or the dialog could not start
};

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
