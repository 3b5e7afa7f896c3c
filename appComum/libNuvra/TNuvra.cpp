#include "TNuvra.h"

#include "AppEdition.h"
#include "TModAppConfig.h"
#include "TPlatTrace.h"

namespace {

void *IntArg(int value)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(value));
}

} // namespace

TNuvra::TNuvra(TModAppConfig *config) : Conex(config, &Identify), IsNewVersion(0)
{
    TRACE_0();
    funcUpdateState.func = nullptr;
    funcUpdateState.owner = nullptr;
    funcToSync.func = nullptr;
    funcToSync.owner = nullptr;
    Conex.funcOwnerState = &TNuvra::ConexOwnerState;
    Conex.funcOwnerData = this;
}

TNuvra::~TNuvra()
{
    TRACE_0();
    // A worker still running must not report into a half-destroyed object.
    Thread.Stop();
    funcUpdateState.func = nullptr;
    funcToSync.func = nullptr;
    Conex.funcOwnerState = nullptr;
    Conex.funcOwnerData = nullptr;
    listCertStore.Clear();
}

int TNuvra::ConexOwnerState(void *data, int state, void *a, void *b)
{
    TNuvra *self = static_cast<TNuvra *>(data);
    return self ? self->UpdateState(state, a, b) : 1;
}

int TNuvra::UpdateState(int state, void *a, void *b)
{
    TRACE_L("state=[%d]", state);
    int result = 1;
    if (funcUpdateState.func) {
        LOG_INFO_L("Chamando a rotina 'funcUpdateState'=[%p]\n", reinterpret_cast<void *>(funcUpdateState.func));
        result = funcUpdateState.func(funcUpdateState.owner, state, a, b);
    }
    if (funcToSync.func) {
        LOG_INFO_L("Sicronizando a Thread com 'funcToSync'=[%p]\n", reinterpret_cast<void *>(funcToSync.func));
        Thread.CallSynchronized(funcToSync.func, funcToSync.owner);
    }
    return TRACE_RET(result);
}

int TNuvra::Load_VersionCheck_Thread(TNRIdentify *identify)
{
    TRACE_0("param=[%p]", (void *)identify);
    infoGetNewVersion.Clear();
    LOG_INFO("VersionInstall=[%s]\n",
             Conex.Config && Conex.Config->VersionInstall ? Conex.Config->VersionInstall : "");

    int result = UpdateState(NR_STATE_VERSION_BEGIN, IntArg(0), IntArg(0));
    if (result)
        result = Conex.Request_TokenAuthentication(identify);
    if (result)
        result = Conex.Request_VersionCheck(&IsNewVersion, &infoGetNewVersion);
    UpdateState(NR_STATE_VERSION_END, IntArg(result), IntArg(IsNewVersion));
    return TRACE_RET(result);
}

int TNuvra::Load_VersionDownload(TNRIdentify *identify, TPlatStringJSON *info, long long skip)
{
    TRACE_0("identify=[%p] info=[%p]", (void *)identify, (void *)info);
    return TRACE_RET(Conex.Request_VersionDownload(identify, info, skip));
}

int TNuvra::Load_CertStore()
{
    TRACE_0();
    listCertStore.Clear();
    return TRACE_RET(CertStore.LoadCert(&listCertStore, "MY", NR_CSP_NAME));
}
