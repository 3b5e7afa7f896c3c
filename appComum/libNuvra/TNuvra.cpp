/*
 * Runs the application's long operations, each one at a time on the object's own Thread. The
 * version check, certificate load and device load are chains of steps, and each step runs only
 * while every step before it returned nonzero. Progress goes through UpdateState, which calls the
 * owner's state callback on the loader thread and then hands funcToSync to the main thread.
 * Conex's own progress reports come back into UpdateState through ConexOwnerState with this as
 * data. Shutdown goes Destroy to Close to Thread.Stop/Join, and each loader checks LoaderStopped
 * between steps so it ends early.
 */
#include "TNuvra.h"

#include "AppEdition.h"
#include "TModAppConfig.h"
#include "TPlatTrace.h"

namespace {

// The states' a and b are pointers that carry integers. Casting through intptr_t keeps the value
// intact, so a result of 1 arrives as (void *)1.
void *IntArg(int value)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(value));
}

// Trampolines fitting the thread's two-pointer signature; StartLoad passes this as nuvra and
// &Identify as identify.
void RunCertServer(void *nuvra, void *identify)
{
    static_cast<TNuvra *>(nuvra)->Load_CertServer_Thread(static_cast<TNRIdentify *>(identify));
}

void RunDispServer(void *nuvra, void *identify)
{
    static_cast<TNuvra *>(nuvra)->Load_DispServer_Thread(static_cast<TNRIdentify *>(identify));
}

void RunVersionCheck(void *nuvra, void *identify)
{
    static_cast<TNuvra *>(nuvra)->Load_VersionCheck_Thread(static_cast<TNRIdentify *>(identify));
}

} // namespace

TNuvra::TNuvra(TModAppConfig *config) : Conex(config, &Identify), IsNewVersion(0)
{
    TRACE_0();
    funcUpdateState.func = nullptr;
    funcUpdateState.owner = nullptr;
    funcToSync.func = nullptr;
    funcToSync.owner = nullptr;
    // Routes Conex's state reports, such as per-item list progress, through the same UpdateState
    // path as the loaders' own states.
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
    listCertServer.Clear();
    listDisp.Clear();
}

int TNuvra::Close(unsigned int milliseconds)
{
    TRACE_0("milliseconds=[%u]", milliseconds);
    // Stop comes before the flag and the Join, so that the loader's LoaderStopped checks already
    // see the request when the flag breaks off its exchange.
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
    // A 0 from Close leaves the object alive on purpose: the loader thread still holds this.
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
    // With no owner data the report counts as accepted (1), so Conex carries on.
    return self ? self->UpdateState(state, a, b) : 1;
}

int TNuvra::UpdateState(int state, void *a, void *b)
{
    TRACE_L("state=[%d]", state);
    // A loader that was asked to stop reports to nobody: its owner may be going away.
    if (LoaderStopped())
        return TRACE_RET(0);
    // Without a callback the report counts as accepted. funcToSync runs even when the callback
    // returned 0.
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
    // Cleared first so that a failed check leaves no stale update information behind.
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
    // The end state is reported whatever happened, carrying the chain's result and IsNewVersion.
    // Its own return value is ignored, so it cannot change the result.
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
    // Emptied first so the result never mixes entries from an earlier read with the new ones.
    listCertStore.Clear();
    return TRACE_RET(CertStore.LoadCert(&listCertStore, "MY", NR_CSP_NAME));
}

void TNuvra::SetFuncUpdateState(TNuvraFuncUpdateState setFuncUpdateState, TNuvraFuncToSync setFuncToSync)
{
    TRACE_0("setFuncUpdateState=[%p]", reinterpret_cast<void *>(setFuncUpdateState.func));
    funcUpdateState = setFuncUpdateState;
    funcToSync = setFuncToSync;
}

int TNuvra::StartLoad(void (*load)(void *nuvra, void *identify))
{
    TRACE_0();
    // Only one load at a time, because all three share Thread, the lists and Conex.
    if (Thread.IsRunning()) {
        LOG_ERRO("Exite ja uma função em procesamento\n");
        return TRACE_RET(0);
    }
    return TRACE_RET(Thread.Start(load, this, &Identify));
}

int TNuvra::Load_CertServer()
{
    TRACE_0();
    return TRACE_RET(StartLoad(&RunCertServer));
}

int TNuvra::Load_DispServer()
{
    TRACE_0();
    return TRACE_RET(StartLoad(&RunDispServer));
}

int TNuvra::Load_VersionCheck()
{
    TRACE_0();
    return TRACE_RET(StartLoad(&RunVersionCheck));
}

int TNuvra::Load_CertServer_Thread(TNRIdentify *identify)
{
    TRACE_0("param=[%p]", (void *)identify);
    int result = UpdateState(NR_STATE_CERTSERVER_BEGIN, IntArg(0), IntArg(0));
    if (result)
        result = Conex.Request_TokenAuthentication(identify);
    if (result && LoaderStopped())
        result = 0;
    // The list is re-checked for a stop after the download, so a stop requested during the
    // transfer installs nothing.
    if (result)
        result = Conex.Request_ListCert(&listCertServer);
    if (result && LoaderStopped())
        result = 0;
    if (result)
        result = UpdateState(NR_STATE_CERTSERVER_REMOVE, IntArg(0), IntArg(0));
    if (result)
        result = UpdateState(NR_STATE_CERTSERVER_INSTALL, IntArg(0), IntArg(0));
    // Installs what the list holds and only then removes what it no longer holds: a bad entry
    // costs that entry, never the certificates installed before.
    if (result)
        result = CertStore.InstallListCert(&listCertServer, "MY", NR_CSP_NAME);
    if (result)
        result = UpdateState(NR_STATE_CERTSERVER_RELOAD, IntArg(0), IntArg(0));
    if (result)
        result = Load_CertStore();
    // The end state is always reported, even after a stop; UpdateState then stays silent and
    // returns 0.
    UpdateState(NR_STATE_CERTSERVER_END, IntArg(result), IntArg(0));
    return TRACE_RET(result);
}

int TNuvra::Remove_CertStore()
{
    TRACE_0();
    // The loader fills and reads both lists without a lock.
    if (Thread.IsRunning()) {
        LOG_ERRO("Remocao dos certificados recusada: existe uma carga em processamento\n");
        return TRACE_RET(0);
    }
    // Removal runs on the calling thread, so the IsRunning check above is what keeps it from
    // racing a load.
    CertStore.RemoveAllCertProvider("MY", NR_CSP_NAME);
    listCertServer.Clear();
    listCertStore.Clear();
    return TRACE_RET(1);
}

int TNuvra::Load_DispServer_Thread(TNRIdentify *identify)
{
    TRACE_0("param=[%p]", (void *)identify);
    int result = UpdateState(NR_STATE_DISPSERVER_BEGIN, IntArg(0), IntArg(0));
    if (result)
        result = Conex.Request_TokenAuthentication(identify);
    if (result && LoaderStopped())
        result = 0;
    if (result)
        result = Conex.Request_ListDisp(&listDisp);
    // As in the other loads, the end state's return is ignored, and a stopped loader reports
    // nothing here.
    UpdateState(NR_STATE_DISPSERVER_END, IntArg(result), IntArg(0));
    return TRACE_RET(result);
}
