#include "TNRProviderDialogs.h"

#include "TPlatTrace.h"

namespace {

// The provider's own dialogs. The forms of the provider libraries are not part of this
// library yet: until they are, no dialog can be shown, which the key reports as a refused
// request (no window, as when the waiting dialog's worker does not start).
class TNRProviderDialogsForms : public TNRProviderDialogs {
public:
    int RequestPush(TNRProviderKey *key) override
    {
        TRACE_0("key=[%p]", (void *)key);
        LOG_ERRO("Falha ao iniciar a TFRequestPush: formulario não disponivel\n");
        return TRACE_RET((int)NR_PUSH_REFUSED);
    }
    int ErrorShow(int IsShowOpenInstaller, const char *title, const char *text) override
    {
        TRACE_0("IsShowOpenInstaller=[%d] title=[%s] text=[%s]", IsShowOpenInstaller, title ? title : "",
                text ? text : "");
        LOG_ERRO("Falha ao mostrar a TFErrorShow: formulario não disponivel\n");
        return TRACE_RET(0);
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
