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
    // Destroy has made sure that no loader runs any more.
    funcUpdateState.func = nullptr;
    funcToSync.func = nullptr;
    Conex.funcOwnerState = nullptr;
    Conex.funcOwnerData = nullptr;
    listCertStore.Clear();
}

int TNuvra::Close(unsigned int milliseconds)
{
    TRACE_0("milliseconds=[%u]", milliseconds);
    Thread.Stop();
    // Ends the poll of a signing authorization, and an exchange in progress where the transfer
    // looks at the flag.
    Conex.IsUserCloseWindow = 1;
    int ended = Thread.Join(milliseconds);
    if (!ended)
        LOG_ERRO("A thread de carga ainda está em execução após %u ms\n", milliseconds);
    return TRACE_RET(ended);
}

int TNuvra::Destroy(TNuvra *nuvra, unsigned int milliseconds)
{
    TRACE_0("nuvra=[%p] milliseconds=[%u]", (void *)nuvra, milliseconds);
    if (!nuvra)
        return TRACE_RET(1);
    if (!nuvra->Close(milliseconds)) {
        // Freeing it now would pull the memory from under the running loader.
        LOG_ERRO("TNuvra não será liberado: a thread de carga ainda o utiliza, nuvra=[%p]\n", (void *)nuvra);
        return TRACE_RET(0);
    }
    delete nuvra;
    return TRACE_RET(1);
}

int TNuvra::LoaderStopped()
{
    if (!TPlatThread::Terminated())
        return 0;
    LOG_WARN("Carga interrompida: a thread foi parada\n");
    return 1;
}

int TNuvra::ConexOwnerState(void *data, int state, void *a, void *b)
{
    TNuvra *self = static_cast<TNuvra *>(data);
    return self ? self->UpdateState(state, a, b) : 1;
}

int TNuvra::UpdateState(int state, void *a, void *b)
{
    TRACE_L("state=[%d]", state);
    // A loader that was asked to stop reports to nobody: its owner may be going away.
    if (LoaderStopped())
        return TRACE_RET(0);
    int result = 1;
    if (funcUpdateState.func) {
        LOG_INFO_L("Chamando a rotina 'funcUpdateState'=[%p]\n", reinterpret_cast<void *>(funcUpdateState.func));
        result = funcUpdateState.func(funcUpdateState.owner, state, a, b);
    }
    if (funcToSync.func) {
        LOG_INFO_L("Sicronizando a Thread com 'funcToSync'=[%p]\n", reinterpret_cast<void *>(funcToSync.func));
        Thread.CallSynchronized(funcToSync.func, funcToSync.owner);
    }
    // Stopped while it waited for the main thread: it goes no further either.
    if (LoaderStopped())
        result = 0;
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
    if (result && LoaderStopped())
        result = 0;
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
