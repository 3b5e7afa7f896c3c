#include "TNRProviderDialogs.h"

#include "AppEdition.h"
#include "TFErrorShow.h"
#include "TFRequestPush.h"
#include "TNuvra.h"
#include "TPlatTrace.h"
#include "TUIImage.h"
#include "TUILabel.h"
#include "nrAppGlobal.h"

namespace {

// The provider's own dialogs: the forms, on the calling thread, with the process-wide
// service connection and identity.
class TNRProviderDialogsForms : public TNRProviderDialogs {
public:
    int RequestPush(TNRProviderKey *key) override
    {
        TRACE_0("key=[%p]", (void *)key);
        if (!nrNuvra) {
            LOG_ERRO("Falha ao iniciar a TFRequestPush: nrNuvra=[nil]\n");
            return TRACE_RET((int)PUSH_RESULT_NOT_APPROVED);
        }
        TFRequestPush *form = new TFRequestPush(&nrNuvra->Conex, &nrNuvra->Identify, appEdition.APP_COD_CLIENTE);
        int result = PUSH_RESULT_NOT_APPROVED;
        try {
            // No window (worker not started): not approved, and nobody refused anything.
            form->AbreForm(key);
            result = form->resultRequest();
        } catch (...) {
            LOG_ERRO("Falha na TFRequestPush\n");
        }
        delete form; // AbreForm has joined its worker (or cut it off at the time limit)
        return TRACE_RET(result);
    }
    int ErrorShow(int IsShowOpenInstaller, const char *title, const char *text) override
    {
        TRACE_0("IsShowOpenInstaller=[%d] title=[%s] text=[%s]", IsShowOpenInstaller, title ? title : "",
                text ? text : "");
        TFErrorShow form(appEdition.APP_COD_CLIENTE);
        form.lTituloError->SetCaption(title ? title : "");
        form.lInfoError->SetCaption(text ? text : "");
        form.bOpenAtualizar->SetVisible(IsShowOpenInstaller != 0);
        return TRACE_RET(form.AbreForm());
    }
};

TNRProviderDialogsForms providerDialogs;
TNRProviderDialogs *boundDialogs = nullptr;

} // namespace

TNRProviderDialogs::~TNRProviderDialogs() = default;

TNRProviderDialogs *nrProviderDialogs_Get()
{
    return boundDialogs ? boundDialogs : &providerDialogs;
}

void nrProviderDialogs_Bind(TNRProviderDialogs *dialogs)
{
    boundDialogs = dialogs;
}
