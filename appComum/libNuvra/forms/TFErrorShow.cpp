/*
 * A borderless, always-on-top modal error window for the app edition. Its background picture and
 * icon are chosen by edition number from the program's resources. There are two image buttons: one
 * closes the window, the other first asks a running updater over local IPC to open its
 * installation screen, then closes. On showing, it hides the application's main window.
 */
#include "TFErrorShow.h"

#include <cstdio>
#include <cstring>

#include "AppEdition.h"
#include "TArvoIPC.h"
#include "TFRequestPush.h"
#include "TPlatTrace.h"
#include "TUIImage.h"
#include "TUILabel.h"

TFErrorShow::TFErrorShow(int edition)
{
    TRACE_0("edition=[%d]", edition);
    // Any edition outside 1 to 4 uses the set-0 resources; 7 loads "ERRO_FUNDO_0" and "ICONE_0".
    if (edition < 1 || edition > 4)
        edition = 0;
    SetBorder(BORDER_NONE);
    SetStayOnTop(true);
    SetClientSize(601, 241);
    SetColor(RGB(0xFF, 0xFF, 0xFF));

    // snprintf bounds each resource name to 32 bytes, including the terminator.
    char name[32];
    imgFundo = new TUIImage(Client);
    imgFundo->Align = UI_ALIGN_CLIENT;
    imgFundo->HitTest = false;
    snprintf(name, sizeof name, "ERRO_FUNDO_%d", edition);
    imgFundo->Picture.LoadFromResource(name);
    snprintf(name, sizeof name, "ICONE_%d", edition);
    SetIcon(name);

    bCancelar = new TUIImage(Client);
    bCancelar->SetBounds(557, 0, 43, 40);
    bCancelar->Picture.LoadFromResource("FECHAR_CLARO");
    bCancelar->SetHandCursor();
    // The click handlers capture this, so they must not outlive the form; the destructor's Destroy
    // tears the controls down with it.
    bCancelar->OnClick = [this] { bCancelarClick(); };

    lTituloError = new TUILabel(Client);
    lTituloError->SetBounds(168, 73, 423, 38);
    lTituloError->Font.Set("Arial", 24, true);
    lTituloError->Centered = true;

    lInfoError = new TUILabel(Client);
    lInfoError->SetBounds(168, 125, 423, 57);
    lInfoError->Font.Set("Arial", 16, false);
    lInfoError->Centered = true;
    lInfoError->WordWrap = true;

    lTituloError->Color = RGB(0x77, 0x77, 0x77);
    lInfoError->Color = RGB(0x77, 0x77, 0x77);

    bOpenAtualizar = new TUIImage(Client);
    bOpenAtualizar->SetBounds(471, 202, 120, 31);
    bOpenAtualizar->Picture.LoadFromResource("BOTAO_ATUALIZAR");
    bOpenAtualizar->SetHandCursor();
    bOpenAtualizar->OnClick = [this] { bOpenAtualizarClick(); };

    SetCaption(appEdition.APP_NOME);
    CenterOnScreen();
}

TFErrorShow::~TFErrorShow()
{
    TRACE_0();
    Destroy();
}

int TFErrorShow::AbreForm()
{
    TRACE_0();
    return TRACE_RET(ShowModal());
}

void TFErrorShow::FormShow()
{
    TRACE_0();
    TFRequestPush::HideApplicationWindow();
}

void TFErrorShow::bCancelarClick()
{
    TRACE_0();
    LOG_INFO("Cliente apertou o Botão de Cancelar no error\n");
    Close();
}

void TFErrorShow::bOpenAtualizarClick()
{
    TRACE_0();
    // The window closes whether or not an updater received the command.
    SendToUpdater("OPEN_TOINSTALL");
    Close();
}

int TFErrorShow::SendToUpdater(const char *command)
{
    TRACE_0("command=[%s]", command ? command : "");
    // Gives 0 for a null or empty command, when no updater is listening, or when the exchange
    // fails; 1 otherwise.
    if (!command || !command[0])
        return TRACE_RET(0);
    TArvoIPC ipc(APP_IPC_NAME);
    if (!ipc.Connect()) {
        LOG_WARN("Nenhum atualizador em execucao para receber [%s]\n", command);
        return TRACE_RET(0);
    }
    char reply[256];
    // One byte is held back from the reply's capacity, leaving room for a terminator. The reply's
    // content is never examined.
    int lenReply = (int)sizeof reply - 1;
    bool ok = ipc.ProcessMessage(command, (int)strlen(command), reply, &lenReply);
    ipc.Disconnect();
    if (!ok)
        LOG_ERRO("Falha ao enviar [%s] ao atualizador\n", command);
    return TRACE_RET(ok ? 1 : 0);
}
