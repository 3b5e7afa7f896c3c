#include "nrAppGlobal.h"

#include <cstring>
#include <exception>
#include <new>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TArvoIPC.h"
#include "TModAppConfig.h"
#include "TNRProvider.h"
#include "TNRTokenCache.h"
#include "TNuvra.h"
#include "TPlatTrace.h"

TModAppConfig *modAppConfig = nullptr;
TNuvra *nrNuvra = nullptr;
TNRProvider *nrProvider = nullptr;
TArvoIPC *nrIPCServer = nullptr;

namespace {

// A failed creation leaves the pointer null: the start-up goes on with the other objects.
template <class T, class... Args> T *CreateGlobal(const char *name, Args... args)
{
    try {
        T *object = new (std::nothrow) T(args...);
        if (!object)
            LOG_ERRO("Falha ao alocar %s\n", name);
        return object;
    } catch (const std::exception &e) {
        LOG_ERRO("Falha ao criar %s, Message=[%s]\n", name, e.what());
    } catch (...) {
        LOG_ERRO("Falha ao criar %s\n", name);
    }
    return nullptr;
}

// Takes the object out of its pointer first, so nothing reaches it half destroyed.
template <class T> void DestroyGlobal(T *&global, const char *name)
{
    T *object = global;
    global = nullptr;
    try {
        delete object;
    } catch (...) {
        LOG_ERRO("Falha ao destruir %s\n", name);
    }
}

} // namespace

void nrAppGlobal_Start()
{
    AppEdition_FormatTexts(nullptr);
    rot_SetApplicationTitle(APP_NOME_SHOW);
    if (!platDebug)
        platDebug = CreateGlobal<TPlatDebug>("TPlatDebug");
    TRACE_0();
    if (!modAppConfig)
        modAppConfig = CreateGlobal<TModAppConfig>("TModAppConfig");

    LOG_INFO("SETTING:\n");
    LOG_INFO(" -> APP_NOME........:[%s]\n", appEdition.APP_NOME);
    LOG_INFO(" -> APP_NOME_SHOW...:[%s]\n", APP_NOME_SHOW);
    LOG_INFO(" -> APP_NOME_CLIENTE:[%s]\n", appEdition.APP_NOME_CLIENTE);
    LOG_INFO(" -> APP_IPC_NAME....:[%s]\n", APP_IPC_NAME);
    LOG_INFO(" -> NR_KSP_NAME:[%s]\n", NR_KSP_NAME);
    LOG_INFO(" -> NR_CSP_NAME:[%s]\n", NR_CSP_NAME);
    LOG_INFO(" -> NR_KSP_DLL.:[%s]\n", NR_KSP_DLL);
    LOG_INFO(" -> NR_CSP_DLL.:[%s]\n", NR_CSP_DLL);

    if (!nrNuvra)
        nrNuvra = CreateGlobal<TNuvra>("TNuvra", modAppConfig);
    if (!nrProvider)
        nrProvider = CreateGlobal<TNRProvider>("TNRProvider");
}

void nrAppGlobal_Stop()
{
    {
        TRACE_0();
        DestroyGlobal(nrIPCServer, "TArvoIPC");
        DestroyGlobal(nrProvider, "TNRProvider");
        // Its loader thread is stopped and waited for within a time limit, never deleted under it.
        TNuvra *nuvra = nrNuvra;
        nrNuvra = nullptr;
        TNuvra::Destroy(nuvra);
        // The tokens approved in this process go with it.
        TNRTokenCache::ForgetAll();
        DestroyGlobal(modAppConfig, "TModAppConfig");
    }
    DestroyGlobal(platDebug, "TPlatDebug");
}

int nrAppGlobal_CheckInstance(TArvoIPCFunc handler, void *handlerContext, const char *command)
{
    TRACE_0("handler=[%p] command=[%s]", reinterpret_cast<void *>(handler), command ? command : "");
    int result = 1;
    TArvoIPC *client = CreateGlobal<TArvoIPC>("TArvoIPC", (const char *)APP_IPC_NAME);
    if (client && client->Connect()) {
        char reply[256];
        int lenReply = (int)sizeof reply - 1; // one zero byte stays behind the longest reply
        memset(reply, 0, sizeof reply);
        // "OK", as text or with its terminating zero (the updater sends the zero along).
        if (command && client->ProcessMessage(command, (int)strlen(command), reply, &lenReply) &&
            (lenReply == 2 || lenReply == 3) && memcmp(reply, "OK", 2) == 0 && reply[2] == 0) {
            LOG_INFO("Outra instancia recebeu o comando=[%s]\n", command);
            result = 0;
        } else {
            LOG_WARN("Comando=[%s] não foi aceito, resposta=[%s]\n", command ? command : "", reply);
        }
        client->Disconnect();
    }

    if (result == 1 && handler) {
        TArvoIPC *server = CreateGlobal<TArvoIPC>("TArvoIPC", (const char *)APP_IPC_NAME);
        if (server && server->CreateServer(handler, handlerContext)) {
            DestroyGlobal(nrIPCServer, "TArvoIPC");
            nrIPCServer = server;
        } else {
            LOG_ERRO("Falha ao criar o servidor IPC, APP_IPC_NAME=[%s]\n", APP_IPC_NAME);
            delete server;
        }
    }
    delete client;
    return TRACE_RET(result);
}
