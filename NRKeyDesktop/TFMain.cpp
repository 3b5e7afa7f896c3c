/*
 * Builds and drives the borderless main window. The constructor builds the whole control tree: six
 * top-level pages, with nested page controls for association, certificates and devices. It wires
 * every click, then runs the splash, which calls PrepareForm. After that it registers StoreState,
 * which only records a loader state and its two values, and ApplyState, which acts on them through
 * OnState. Clicks start loads on nrNuvra, and OnState moves between pages as their states come
 * back. After each page change, RefreshActivity runs only the busy indicator that can be seen and
 * gives rows only to the grid on screen. The grids pull their cell text from nrNuvra's lists.
 */
#include "TFMain.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "AppEdition.h"
#include "NRKeyDesktop/forms/TFMainSplash.h"
#include "TCertificate.h"
#include "TDispositivo.h"
#include "TModAppConfig.h"
#include "TNuvra.h"
#include "TPlatTrace.h"
#include "TQRCode.h"
#include "TUIBusyIndicator.h"
#include "TUIImage.h"
#include "TUILabel.h"
#include "TUIListGrid.h"
#include "TUIPageControl.h"
#include "TUIPanel.h"
#include "TUIPicture.h"
#include "nrAppGlobal.h"

namespace {

const COLORREF COR_HIGHLIGHT = RGB(0x00, 0x89, 0xD0);
const COLORREF COR_TEXT = RGB(0x77, 0x77, 0x77);
const COLORREF COR_MENU_SELECTED = RGB(0xF0, 0xFA, 0xFF);
const COLORREF COR_WHITE = RGB(0xFF, 0xFF, 0xFF);
const COLORREF COR_LINE_ALL = RGB(0xDC, 0xDC, 0xDC);
const COLORREF COR_BORDER = RGB(0xDD, 0xDD, 0xDD);
const COLORREF COR_BUTTON = RGB(0xF4, 0xF4, 0xF4);
// The client area is 900 by 500; PrepareForm adds MENU_HEIGHT (24) when the menu bar is shown,
// giving 900 by 524.
const int FORM_WIDTH = 900, FORM_HEIGHT = 500, HEADER_HEIGHT = 100, MENU_HEIGHT = 24;

// imgListHeader: the header of each edition, indexed by APP_COD_CLIENTE.
const char *const imgListHeader[] = {"TOPO_0", "TOPO_1", "TOPO_2", "TOPO_3", "TOPO_4"};
// Counts the entries (5), so APP_COD_CLIENTE is checked against 0..4 before indexing; any other
// code keeps the default "TOPO" header.
const int HEADER_COUNT = (int)(sizeof imgListHeader / sizeof imgListHeader[0]);

// Must be nonzero: with TPM_RETURNCMD, TrackPopupMenu returns 0 when the menu is dismissed without
// a choice.
const int MENU_ITEM_REMOVER = 1;

// The texts of the window, by label.
struct Text {
    // The key that TextOf compares with strcmp; it must match the labels' keys exactly.
    const char *label;
    std::string text;
};

// Built once, on the first call, from appEdition.APP_NOME. The edition name must therefore be set
// before the first TextOf call; later changes to it never reach these texts.
const std::vector<Text> &Texts()
{
    static const std::string nome = appEdition.APP_NOME;
    static const std::vector<Text> texts = {
        {"lTituloTabHome", "Bem-vindo ao " + nome},
        {"lInfoTabHome", "Selecione uma das opções abaixo para gerenciar seu certificado " + nome},
        {"lTHomeAssociar", "Associar"},
        {"lBHomeAssociar", "Associar dispositivos móveis a este computador"},
        {"lTHomeCertificados", "Certificados"},
        {"lBHomeCertificados", "Listar e sincronizar certificados instalados neste computador"},
        {"lTHomeDispositivos", "Dispositivos"},
        {"lBHomeDispositivos", "Gerenciar dispositivos móveis associados a este computador"},
        {"lTituloAssociarHome", "Você adquiriu o seu certificado " + nome + "!"},
        {"lInfoAssociarHome",
         "Instale o " + nome +
             " no seu dispositivo móvel, disponível na Google Play ou\nApp Store, realize as instruções solicitadas no "
             "aplicativo e em seguida\nclique no botão “Avançar” abaixo:"},
        {"lTituloAssociaCode", "Associar dispositivo móvel"},
        {"lInfoAssociaCode",
         "No aplicativo " + nome +
             " instalado no seu dispositivo móvel, acesse o menu “Computadores”,\nselecione a opção “Associar "
             "Computador (+)” e em seguida posicione a câmera para\nleitura do QR Code abaixo. Em seguida, clique no "
             "botão “Avançar”."},
        {"lTituloAssociaListCert", "Certificados Instalados"},
        {"lInfoAssociaListCert",
         "Os seguintes certificados foram instalados para uso neste computador.\nClique no botão “Avançar” para "
         "concluir."},
        {"lTituloAssociaConcluido", "Tudo Pronto!"},
        {"lInfoAssociaConcluido",
         "Você concluiu a instalação do seu certificado " + nome +
             ". Para utilizá-lo\ncertifique-se que o mesmo já está válido!\n\nAtravés do " + nome +
             " você também pode gerenciar os seus certificados, visualizar\ndispositivos associados, consultar "
             "históricos de uso e assinar documentos."},
        {"lTituloCertInstalar", "Certificados Instalados"},
        {"lInfoCertInstalar",
         "Estes são os certificados digitais que estão instalados no seu computador.\nCaso você tenha associado um "
         "novo certificado no seu dispositivo móvel clique no botão “Instalar novos certificados“."},
        {"lTituloCertInstalando", "Instalar Certificados"},
        {"lInfoCertInstalando", "Seu computador está autorizado para instalar os seus certificados " + nome + "."},
        {"lTituloCertificado", "Certificados Instalados"},
        {"lInfoCertificado",
         "Pronto, sua máquina já esta habilitada para uso do certificado digital PSC.\nApós reiniciar seu navegador "
         "você pode clicar no botão abaixo e fazer um teste de uso real."},
        {"lTituloDispShow", "Dispositivos Associados"},
        {"lInfoDispShow",
         "Estes são os dispositivos móveis associados a este computador.\nQuando você utilizar o seu certificado, os "
         "dispositivos móveis abaixo receberão uma notificação solicitando a senha de uso."},
        {"lVersionTitulo", "Verificando Versão do " + nome},
        {"lnfoVersion", "Aguarde até que a verificação de versão esteja concluída."},
    };
    return texts;
}

std::string Cell(const TArvoMemory &memory)
{
    return memory.Text();
}

// A null text becomes an empty cell; building a std::string from a null pointer is undefined.
std::string Cell(const char *text)
{
    return text ? text : "";
}

// The frame around the borderless window; lets every click through.
class TFrameRect : public TUIControl {
public:
    // With HitTest off, the frame can cover the whole client area without taking clicks from the
    // controls under it.
    explicit TFrameRect(TUIControl *parent) : TUIControl(parent) { HitTest = false; }

protected:
    void Paint(HDC dc, const RECT &r) override
    {
        // The brush is made for each paint and deleted right after, so painting does not pile up
        // GDI objects.
        HBRUSH brush = CreateSolidBrush(COR_BORDER);
        FrameRect(dc, &r, brush);
        DeleteObject(brush);
    }
};

} // namespace

// Searches the list linearly. A null or unknown label gives "". The returned pointer stays valid
// for the life of the program, because it points into the static vector.
const char *TFMain::TextOf(const char *label)
{
    for (const Text &t : Texts())
        if (label && strcmp(t.label, label) == 0)
            return t.text.c_str();
    return "";
}

// Labels don't take clicks, so a click on a label reaches its parent panel. This matters for the
// home tiles and menu items, whose panels carry the OnClick.
TUILabel *TFMain::NewLabel(TUIControl *parent, int left, int top, int width, int height, int size, bool bold)
{
    TUILabel *label = new TUILabel(parent);
    label->SetBounds(left, top, width, height);
    label->Font.Set("Arial", size, bold);
    label->Color = COR_TEXT;
    label->WordWrap = true;
    label->HitTest = false;
    return label;
}

// A 40-pixel-high panel serves as the button; its label fills it and lets clicks through, so the
// caller sets OnClick on the returned panel. A primary button is blue with white text; any other
// is light grey with grey text.
TUIPanel *TFMain::NewButton(TUIControl *parent, const char *caption, int left, int top, int width, bool primary)
{
    TUIPanel *button = new TUIPanel(parent);
    button->SetBounds(left, top, width, 40);
    button->Color = primary ? COR_HIGHLIGHT : COR_BUTTON;
    button->SetHandCursor();
    TUILabel *label = new TUILabel(button);
    label->Align = UI_ALIGN_CLIENT;
    label->Font.Set("Arial", 15, true);
    label->Color = primary ? COR_WHITE : COR_TEXT;
    label->Centered = true;
    label->VerticalCentered = true;
    label->HitTest = false;
    label->SetCaption(caption);
    return button;
}

TUIListGrid *TFMain::NewGrid(TUIControl *parent, int left, int top, int width, int height)
{
    TUIListGrid *grid = new TUIListGrid(parent);
    grid->SetBounds(left, top, width, height);
    return grid;
}

// The tile's icon is not set here. HighlightHomeButton picks it from the Tag (icon Tag*2, or
// Tag*2+1 when hovered), and it first gets a picture when GoHome calls bAssociarMouseLeave.
TFMain::TButton TFMain::NewHomeButton(TUIControl *parent, int left, int tag, const char *title, const char *text)
{
    TButton b;
    b.Tag = tag;
    b.panel = new TUIPanel(parent);
    b.panel->SetBounds(left, 110, 250, 210);
    b.panel->Color = COR_BUTTON;
    b.panel->SetHandCursor();
    b.icon = new TUIImage(b.panel);
    b.icon->SetBounds(98, 20, 54, 54);
    b.icon->HitTest = false;
    b.title = NewLabel(b.panel, 10, 90, 230, 30, 20, true);
    b.title->Centered = true;
    b.text = NewLabel(b.panel, 15, 125, 220, 70, 14, false);
    b.text->Centered = true;
    b.title->SetCaption(TextOf(title));
    b.text->SetCaption(TextOf(text));
    return b;
}

// Bounds-checked against the icons loaded in the constructor (0..11); any other index gives
// nullptr.
const TUIPicture *TFMain::Icon(int index) const
{
    return index >= 0 && index < (int)imgAssocMenu.size() ? imgAssocMenu[(size_t)index] : nullptr;
}

// A step of -1 means the page has not been entered, so the first Show*Step call always switches
// its sub-page. LastState -1 means no loader state has arrived yet.
TFMain::TFMain()
    : VersionChecked(false), LastState(-1), LastResult(0), LastValue(0), StepAssociar(-1), StepCertificados(-1),
      StepDispositivos(-1), closeHovered(false)
{
    TRACE_0();
    SetBorder(BORDER_NONE);
    SetClientSize(FORM_WIDTH, FORM_HEIGHT);
    SetColor(COR_WHITE);
    SetIcon("ICONE_0");

    // Twelve icons. Indices 0..7 are the pairs of the four association menu items (Tag*2 normal,
    // +1 selected). Home tiles with tags 1, 2 and 4 use pairs 2/3, 4/5 and 8/9. Index 10 is the
    // close icon and 11 its hover image.
    for (int i = 0; i < 12; i++) {
        TUIPicture *icon = new TUIPicture;
        icon->LoadFromResource(("MENU_" + std::to_string(i)).c_str());
        imgAssocMenu.push_back(icon);
    }

    // The menu bar, shown only where the configuration asks for it.
    menuAux = new TUIPanel(Client);
    menuAux->Align = UI_ALIGN_TOP;
    menuAux->Height = MENU_HEIGHT;
    menuAux->Color = RGB(0xF0, 0xF0, 0xF0);
    menuAux->SetVisible(false);
    menuStore = NewLabel(menuAux, 8, 0, 60, MENU_HEIGHT, 14, false);
    menuStore->VerticalCentered = true;
    menuStore->Color = RGB(0x33, 0x33, 0x33);
    menuStore->SetCaption("Store");
    menuStore->HitTest = true;
    menuStore->OnClick = [this] { ShowMenuAux(); };

    imgTopo = new TUIImage(Client);
    imgTopo->Align = UI_ALIGN_TOP;
    imgTopo->Height = HEADER_HEIGHT;
    imgTopo->HitTest = false;
    imgTopo->Picture.LoadFromResource("TOPO");
    lInfoVersao = NewLabel(imgTopo, 640, 70, 200, 20, 13, false);
    lInfoVersao->Color = COR_WHITE;
    imgClose = new TUIImage(imgTopo);
    // x = 900 - 64 = 836, near the header's right edge. Icon(10) is never null here, because all
    // twelve icons were loaded above.
    imgClose->SetBounds(FORM_WIDTH - 54 - 10, 10, 27, 27);
    imgClose->Picture.Assign(*Icon(10));
    imgClose->SetHandCursor();
    imgClose->OnClick = [this] { imgCloseClick(); };

    // The order of AddPage fixes the indices used as bare numbers elsewhere: 0 home, 1
    // association, 2 certificates, 3 devices, 4 error, 5 version.
    pgMain = new TUIPageControl(Client);
    pgMain->Align = UI_ALIGN_CLIENT;
    tabHome = pgMain->AddPage();
    tabAssociar = pgMain->AddPage();
    tabCertificados = pgMain->AddPage();
    tabDispositivos = pgMain->AddPage();
    tabErroGeral = pgMain->AddPage();
    tabVersion = pgMain->AddPage();

    // ---- tabHome
    lTituloTabHome = NewLabel(tabHome, 40, 25, 820, 34, 26, true);
    lTituloTabHome->Color = COR_HIGHLIGHT;
    lInfoTabHome = NewLabel(tabHome, 40, 65, 820, 24, 15, false);
    bAssociar = NewHomeButton(tabHome, 40, 1, "lTHomeAssociar", "lBHomeAssociar");
    bHomeCertificados = NewHomeButton(tabHome, 325, 2, "lTHomeCertificados", "lBHomeCertificados");
    // Tag 4, not 3, so this tile uses icons 8 and 9; a tile's Tag is used only to pick its icons.
    bHomeDispositivos = NewHomeButton(tabHome, 610, 4, "lTHomeDispositivos", "lBHomeDispositivos");
    bAssociar.panel->OnClick = [this] { bAssociarClick(); };
    bHomeCertificados.panel->OnClick = [this] { bHomeCertificadosClick(); };
    bHomeDispositivos.panel->OnClick = [this] { bHomeDispositivosClick(); };

    // ---- tabAssociar: the side menu, its marker and the steps
    layAssociarMenu = new TUIPanel(tabAssociar);
    layAssociarMenu->SetBounds(0, 0, 200, 400);
    layAssociarMenu->HitTest = false;
    const char *menuTexts[4] = {"Bem-vindo", "Associar", "Certificados", "Concluido"};
    // Each item's Tag equals its pgAssociar page index (0..3); ShowAssociarStep compares the two
    // to mark the selected item. Items don't take clicks, and they have no second text.
    for (int i = 0; i < 4; i++) {
        TButton &item = bAssociarMenu[i];
        item.Tag = i;
        item.panel = new TUIPanel(layAssociarMenu);
        item.panel->SetBounds(0, i * 60, 200, 60);
        item.panel->Color = COR_WHITE;
        item.panel->HitTest = false;
        item.icon = new TUIImage(item.panel);
        item.icon->SetBounds(12, 9, 42, 42);
        item.icon->HitTest = false;
        item.title = NewLabel(item.panel, 64, 0, 130, 60, 16, true);
        item.title->VerticalCentered = true;
        item.title->SetCaption(menuTexts[i]);
        item.text = nullptr;
    }
    // A 1-pixel grey line runs along the whole menu. The 3-pixel blue segment on top of it is
    // moved by MarkAssocMenuItem to the selected item's 60-pixel row.
    layLineAssociar = new TUIPanel(tabAssociar);
    layLineAssociar->SetBounds(200, 0, 3, 240);
    layLineAssociar->HitTest = false;
    lineAssociarAll = new TUIPanel(layLineAssociar);
    lineAssociarAll->SetBounds(1, 0, 1, 240);
    lineAssociarAll->Color = COR_LINE_ALL;
    lineAssociarAll->HitTest = false;
    lineAssociarSelected = new TUIPanel(layLineAssociar);
    lineAssociarSelected->SetBounds(0, 0, 3, 60);
    lineAssociarSelected->Color = COR_HIGHLIGHT;
    lineAssociarSelected->HitTest = false;

    pgAssociar = new TUIPageControl(tabAssociar);
    pgAssociar->SetBounds(215, 0, 685, 400);
    tabAssociarHome = pgAssociar->AddPage();
    tabAssociaCode = pgAssociar->AddPage();
    tabAssociarListCert = pgAssociar->AddPage();
    tabConcluido = pgAssociar->AddPage();

    lTituloAssociarHome = NewLabel(tabAssociarHome, 20, 20, 650, 32, 24, true);
    lTituloAssociarHome->Color = COR_HIGHLIGHT;
    lInfoAssociarHome = NewLabel(tabAssociarHome, 20, 65, 650, 70, 15, false);
    TUIImage *illustration = new TUIImage(tabAssociarHome);
    illustration->SetBounds(20, 150, 200, 150);
    illustration->HitTest = false;
    illustration->Picture.LoadFromResource("ILUSTRA_ASSOCIAR");
    Rectangle2 = NewButton(tabAssociarHome, "AVANÇAR", 505, 340, 160, true);
    bVoltaAssociarHome = NewButton(tabAssociarHome, "VOLTAR", 335, 340, 160, false);

    lTituloAssociaCode = NewLabel(tabAssociaCode, 20, 20, 650, 32, 24, true);
    lTituloAssociaCode->Color = COR_HIGHLIGHT;
    lInfoAssociaCode = NewLabel(tabAssociaCode, 20, 58, 650, 64, 14, false);
    // Two layers share the code page below a 125-pixel top margin: the QR code with its buttons,
    // and the progress layer. OnState swaps them when a certificate load begins; FormShow sets
    // their alignment.
    layAssCode_Image = new TUIPanel(tabAssociaCode);
    layAssCode_Image->HitTest = false;
    layAssCode_Image->Margins = {0, 125, 0, 0};
    layQRCode = new TUIPanel(layAssCode_Image);
    layQRCode->SetBounds(20, 0, 270, 270);
    layQRCode->Color = COR_WHITE;
    layQRCode->HitTest = false;
    imgQRCode = new TUIImage(layQRCode);
    // Keeps the QR bitmap at its own pixel size; PrepareForm sizes and centres the image to match
    // it.
    imgQRCode->Stretch = false;
    imgQRCode->HitTest = false;
    Rectangle4 = NewButton(layAssCode_Image, "VOLTAR", 335, 215, 160, false);
    Rectangle1 = NewButton(layAssCode_Image, "AVANÇAR", 505, 215, 160, true);
    layAssCode_Process = new TUIPanel(tabAssociaCode);
    layAssCode_Process->HitTest = false;
    layAssCode_Process->Margins = {0, 125, 0, 0};
    AssociaProcess_Animat = new TUIBusyIndicator(layAssCode_Process);
    AssociaProcess_Animat->SetBounds(305, 40, 60, 60);
    AssociaProcess_Animat->Color = COR_HIGHLIGHT;
    AssociaProcess_Info = NewLabel(layAssCode_Process, 20, 120, 645, 30, 16, false);
    AssociaProcess_Info->Centered = true;
    layAssCode_Process->SetVisible(false);

    lTituloAssociaListCert = NewLabel(tabAssociarListCert, 20, 20, 650, 32, 24, true);
    lTituloAssociaListCert->Color = COR_HIGHLIGHT;
    lInfoAssociaListCert = NewLabel(tabAssociarListCert, 20, 58, 650, 44, 14, false);
    grdAssocList = NewGrid(tabAssociarListCert, 20, 110, 645, 210);
    Rectangle5 = NewButton(tabAssociarListCert, "AVANÇAR", 505, 340, 160, true);
    Rectangle12 = NewButton(tabAssociarListCert, "VOLTAR", 335, 340, 160, false);

    lTituloAssociaConcluido = NewLabel(tabConcluido, 160, 40, 510, 32, 24, true);
    lTituloAssociaConcluido->Color = COR_HIGHLIGHT;
    lInfoAssociaConcluido = NewLabel(tabConcluido, 160, 85, 510, 200, 14, false);
    TUIImage *done = new TUIImage(tabConcluido);
    done->SetBounds(20, 40, 120, 120);
    done->HitTest = false;
    done->Picture.LoadFromResource("CONCLUIDO");
    Rectangle6 = NewButton(tabConcluido, "CONCLUIR", 505, 340, 160, true);

    // ---- tabCertificados
    pgCertificado = new TUIPageControl(tabCertificados);
    pgCertificado->Align = UI_ALIGN_CLIENT;
    tabCertificadoInstalar = pgCertificado->AddPage();
    tabCertInstalaPendente = pgCertificado->AddPage();
    tabCertificadoConcluido = pgCertificado->AddPage();
    lTituloCertInstalar = NewLabel(tabCertificadoInstalar, 40, 20, 820, 32, 24, true);
    lTituloCertInstalar->Color = COR_HIGHLIGHT;
    lInfoCertInstalar = NewLabel(tabCertificadoInstalar, 40, 58, 820, 60, 14, false);
    grdListCertificados = NewGrid(tabCertificadoInstalar, 40, 125, 820, 200);
    Rectangle13 = NewButton(tabCertificadoInstalar, "VOLTAR", 390, 340, 160, false);
    Rectangle10 = NewButton(tabCertificadoInstalar, "INSTALAR NOVOS CERTIFICADOS", 560, 340, 300, true);
    lTituloCertInstalando = NewLabel(tabCertInstalaPendente, 40, 20, 820, 32, 24, true);
    lTituloCertInstalando->Color = COR_HIGHLIGHT;
    lInfoCertInstalando = NewLabel(tabCertInstalaPendente, 40, 58, 820, 24, 14, false);
    CertInstalaProcess_Anim = new TUIBusyIndicator(tabCertInstalaPendente);
    CertInstalaProcess_Anim->SetBounds(420, 150, 60, 60);
    CertInstalaProcess_Anim->Color = COR_HIGHLIGHT;
    CertInstalaProcess_Info = NewLabel(tabCertInstalaPendente, 40, 230, 820, 30, 16, false);
    CertInstalaProcess_Info->Centered = true;
    TUIImage *certDone = new TUIImage(tabCertificadoConcluido);
    certDone->SetBounds(40, 40, 120, 120);
    certDone->HitTest = false;
    certDone->Picture.LoadFromResource("CONCLUIDO");
    lTituloCertificado = NewLabel(tabCertificadoConcluido, 190, 40, 670, 32, 24, true);
    lTituloCertificado->Color = COR_HIGHLIGHT;
    lInfoCertificado = NewLabel(tabCertificadoConcluido, 190, 85, 670, 80, 14, false);
    Rectangle9 = NewButton(tabCertificadoConcluido, "VOLTAR", 700, 340, 160, false);

    // ---- tabDispositivos
    pgDispositivos = new TUIPageControl(tabDispositivos);
    pgDispositivos->Align = UI_ALIGN_CLIENT;
    tabDispProcess = pgDispositivos->AddPage();
    tabDispShow = pgDispositivos->AddPage();
    TUILabel *dispTitle = NewLabel(tabDispProcess, 40, 20, 820, 32, 24, true);
    dispTitle->Color = COR_HIGHLIGHT;
    dispTitle->SetCaption("Dispositivos Associados");
    TUILabel *dispInfo = NewLabel(tabDispProcess, 40, 58, 820, 24, 14, false);
    dispInfo->SetCaption("Aguarde enquanto as informações dos seus dispositivos são recuperadas.");
    DispProcess_Anim = new TUIBusyIndicator(tabDispProcess);
    DispProcess_Anim->SetBounds(420, 150, 60, 60);
    DispProcess_Anim->Color = COR_HIGHLIGHT;
    DispProcess_Info = NewLabel(tabDispProcess, 40, 230, 820, 30, 16, false);
    DispProcess_Info->Centered = true;
    lTituloDispShow = NewLabel(tabDispShow, 40, 20, 820, 32, 24, true);
    lTituloDispShow->Color = COR_HIGHLIGHT;
    lInfoDispShow = NewLabel(tabDispShow, 40, 58, 820, 60, 14, false);
    grdListDispositivos = NewGrid(tabDispShow, 40, 125, 820, 200);
    Rectangle8 = NewButton(tabDispShow, "VOLTAR", 390, 340, 160, false);
    Rectangle11 = NewButton(tabDispShow, "ADICIONAR NOVOS DISPOSITIVOS", 560, 340, 300, true);

    // ---- tabErroGeral
    imgErro = new TUIImage(tabErroGeral);
    imgErro->SetBounds(40, 40, 40, 40);
    imgErro->HitTest = false;
    imgErro->Picture.LoadFromResource("ALERTA");
    lErroTitulo = NewLabel(tabErroGeral, 100, 40, 760, 40, 24, true);
    lErroTitulo->VerticalCentered = true;
    lErroTitulo->Color = RGB(0x3D, 0x00, 0x00);
    lErroInfo = NewLabel(tabErroGeral, 100, 100, 760, 200, 15, false);
    bErroVoltar = NewButton(tabErroGeral, "VOLTAR", 700, 340, 160, false);
    bAtualizarVersion = NewButton(tabErroGeral, "ATUALIZAR", 530, 340, 160, true);

    // ---- tabVersion
    lVersionTitulo = NewLabel(tabVersion, 40, 60, 820, 34, 26, true);
    lVersionTitulo->Color = COR_HIGHLIGHT;
    lVersionTitulo->Centered = true;
    lnfoVersion = NewLabel(tabVersion, 40, 105, 820, 24, 15, false);
    lnfoVersion->Centered = true;
    VerProcess_Anim = new TUIBusyIndicator(tabVersion);
    VerProcess_Anim->SetBounds(420, 170, 60, 60);
    VerProcess_Anim->Color = COR_HIGHLIGHT;

    FMainBorder = new TFrameRect(Client);
    FMainBorder->SetBounds(0, 0, FORM_WIDTH, FORM_HEIGHT);

    // The grids: certificates of the store, devices of the service.
    for (TUIListGrid *grid : {grdAssocList, grdListCertificados}) {
        grid->AddColumn("Certificado", 250);
        grid->AddColumn("Número de série", 240);
        grid->AddColumn("Data de vencimento", 150);
        grid->OnGetValue = [this](int row, int column) { return grdAssocListGetValue(row, column); };
    }
    grdListDispositivos->AddColumn("IMEI", 170);
    grdListDispositivos->AddColumn("Dispositivo", 220);
    grdListDispositivos->AddColumn("Apelido", 160);
    grdListDispositivos->AddColumn("Data Associação", 150);
    grdListDispositivos->OnGetValue = [this](int row, int column) { return grdListDispositivosGetValue(row, column); };

    // The buttons.
    Rectangle11->OnClick = [this] { bAssociarClick(); };
    Rectangle2->OnClick = [this] { Rectangle2Click(); };
    // Advances by one step from the welcome step and from the certificate list alike.
    Rectangle5->OnClick = [this] { Rectangle2Click(); };
    Rectangle12->OnClick = [this] { Rectangle12Click(); };
    Rectangle4->OnClick = [this] { Rectangle4Click(); };
    Rectangle1->OnClick = [this] { Rectangle1Click(); };
    Rectangle10->OnClick = [this] { Rectangle10Click(); };
    // Each of these buttons returns through GoHome, which may send the user into the association
    // flow instead of the home page.
    for (TUIPanel *home : {bVoltaAssociarHome, Rectangle6, Rectangle13, Rectangle9, Rectangle8, bErroVoltar})
        home->OnClick = [this] { GoHome(); };
    bAtualizarVersion->OnClick = [this] { bAtualizarVersionClick(); };

    // 1. Marker lines.
    lineAssociarSelected->SetBounds(0, 0, 3, 60);
    CenterOnScreen();

    // 2. The splash, which prepares this window while it shows.
    {
        // Modal and scoped. PrepareForm runs while it shows, so its certificate-store load starts
        // before the loader callbacks are registered at step 3.
        TFMainSplash splash;
        splash.OnPrepareForm = [this] { PrepareForm(); };
        splash.ShowModal();
    }

    // 3. The states of the loads.
    if (nrNuvra)
        nrNuvra->SetFuncUpdateState({&TFMain::StoreState, this}, {&TFMain::ApplyState, this});

    // 4. and 5. The texts.
    lInfoVersao->SetCaption(modAppConfig && modAppConfig->VersionInstall ? modAppConfig->VersionInstall : "");
    // Each key must match an entry of Texts() exactly; an unmatched key gives the label an empty
    // caption.
    const std::pair<const char *, TUILabel *> labels[] = {
        {"lTituloTabHome", lTituloTabHome},
        {"lInfoTabHome", lInfoTabHome},
        {"lTituloAssociarHome", lTituloAssociarHome},
        {"lInfoAssociarHome", lInfoAssociarHome},
        {"lTituloAssociaCode", lTituloAssociaCode},
        {"lInfoAssociaCode", lInfoAssociaCode},
        {"lTituloAssociaListCert", lTituloAssociaListCert},
        {"lInfoAssociaListCert", lInfoAssociaListCert},
        {"lTituloAssociaConcluido", lTituloAssociaConcluido},
        {"lInfoAssociaConcluido", lInfoAssociaConcluido},
        {"lTituloCertInstalar", lTituloCertInstalar},
        {"lInfoCertInstalar", lInfoCertInstalar},
        {"lTituloCertInstalando", lTituloCertInstalando},
        {"lInfoCertInstalando", lInfoCertInstalando},
        {"lTituloCertificado", lTituloCertificado},
        {"lInfoCertificado", lInfoCertificado},
        {"lTituloDispShow", lTituloDispShow},
        {"lInfoDispShow", lInfoDispShow},
        {"lVersionTitulo", lVersionTitulo},
        {"lnfoVersion", lnfoVersion},
    };
    for (const auto &label : labels)
        label.second->SetCaption(TextOf(label.first));

    // 6. The edition's header, when there is one.
    if (appEdition.APP_COD_CLIENTE >= 0 && appEdition.APP_COD_CLIENTE < HEADER_COUNT)
        imgTopo->Picture.LoadFromResource(imgListHeader[appEdition.APP_COD_CLIENTE]);
}

TFMain::~TFMain()
{
    TRACE_0();
    // The loader's states must no longer reach this window: a load still running is stopped
    // (a stopped loader reports to nobody) before the callbacks are taken back.
    if (nrNuvra && nrNuvra->funcToSync.owner == this) {
        nrNuvra->Close();
        nrNuvra->SetFuncUpdateState({nullptr, nullptr}, {nullptr, nullptr});
    }
    // The icons belong to imgAssocMenu (allocated with new in the constructor) and are freed only
    // after the control tree is destroyed.
    Destroy();
    for (TUIPicture *icon : imgAssocMenu)
        delete icon;
}

void TFMain::FormDestroy()
{
    TRACE_0();
}

// Lays out the window first: it grows by 24 pixels when the menu bar is shown, and the border
// frame is resized to match before recentring. It then regenerates the QR code and starts the
// certificate-store load. With no nrNuvra, only the layout is done and the QR image stays empty.
void TFMain::PrepareForm()
{
    TRACE_0();
    int height = FORM_HEIGHT;
    if (modAppConfig && modAppConfig->SYS_ShowMenuAux) {
        menuAux->SetVisible(true);
        height += MENU_HEIGHT;
    }
    SetClientSize(FORM_WIDTH, height);
    FMainBorder->SetBounds(0, 0, FORM_WIDTH, height);
    CenterOnScreen();
    imgQRCode->Picture.Clear();
    if (!nrNuvra)
        return;
    // Creates a TQRCode only when none is set, so one made earlier is reused.
    if (!nrNuvra->Identify.QRCode)
        nrNuvra->Identify.SetQRCode(new TQRCode);
    nrNuvra->Identify.Update();
    if (nrNuvra->Identify.QRCode && nrNuvra->Identify.QRCode->WriteToBitmap(&imgQRCode->Picture)) {
        // Centred in its square, which stays white around it as the symbol's quiet zone.
        int w = imgQRCode->Picture.Width(), h = imgQRCode->Picture.Height();
        // For example, a 210-pixel bitmap in the 270-pixel square is placed at (30, 30).
        imgQRCode->SetBounds((layQRCode->Width - w) / 2, (layQRCode->Height - h) / 2, w, h);
    }
    nrNuvra->Load_CertStore();
}

void TFMain::FormShow()
{
    TRACE_0();
    // The two code-page layers get client alignment only here, after their top margins were set in
    // the constructor.
    layAssCode_Image->Align = UI_ALIGN_CLIENT;
    layAssCode_Process->Align = UI_ALIGN_CLIENT;
    GoHome();
    // The page controls of our windows' layer draw neither headers nor a frame: nothing to
    // hide there.
    FitLastGridColumn();
}

void TFMain::FitLastGridColumn()
{
    // The last column takes the width left over by the others, minus 21. For grdAssocList: 645 -
    // (250 + 240) - 21 = 134. For the devices grid: 820 - 550 - 21 = 249. A grid without columns
    // is skipped.
    for (TUIListGrid *grid : {grdAssocList, grdListCertificados, grdListDispositivos}) {
        int last = grid->ColumnCount() - 1;
        if (last < 0)
            continue;
        int others = 0;
        for (int i = 0; i < last; i++)
            others += grid->ColumnWidth(i);
        grid->SetColumnWidth(last, grid->Width - others - 21);
    }
}

// Until the version check succeeds, this always shows the version page and starts the check again.
// After that, a non-empty certificate store gives the home page with its tiles reset. An empty
// store goes straight into the association flow.
void TFMain::GoHome()
{
    TRACE_0();
    if (!VersionChecked) {
        pgMain->SetActivePage(5); // tabVersion
        RefreshActivity();
        if (nrNuvra)
            nrNuvra->Load_VersionCheck();
        return;
    }
    if (nrNuvra && nrNuvra->listCertStore.Count() > 0) {
        if (pgMain->ActivePage() != 0)
            pgMain->SetActivePage(0);
        bAssociarMouseLeave();
        RefreshActivity();
        return;
    }
    bAssociarClick();
}

void TFMain::ShowAssociarStep(int n)
{
    TRACE_0("n=[%d]", n);
    // Any n below 1 means "enter the page". The step is reset to -1 so the switch below always
    // happens. The start is step 0 with an empty store and step 1 otherwise. For example,
    // Rectangle12Click at step 1 passes 0, which re-enters at step 1 again when certificates
    // exist.
    if (n < 1) {
        bool empty = !nrNuvra || nrNuvra->listCertStore.Count() == 0;
        StepAssociar = -1;
        pgMain->SetActivePage(1);
        // The back button is hidden when the store is empty, because GoHome would only bring the
        // user back here.
        bVoltaAssociarHome->SetVisible(!empty);
        n = empty ? 0 : 1;
    }
    if (n != StepAssociar) {
        StepAssociar = n;
        if (n == 1) {
            layAssCode_Image->SetVisible(true);
            lInfoAssociaCode->SetVisible(true);
            layAssCode_Process->SetVisible(false);
            // Restores the QR layer that NR_STATE_CERTSERVER_BEGIN hid, and makes the square as
            // wide as it is high.
            layQRCode->SetBounds(layQRCode->Left, layQRCode->Top, layQRCode->Height, layQRCode->Height);
        }
        for (TButton &item : bAssociarMenu)
            MarkAssocMenuItem(item, item.Tag == n);
        pgAssociar->SetActivePage(n);
    }
    RefreshActivity();
}

void TFMain::ShowCertificadosStep(int n)
{
    TRACE_0("n=[%d]", n);
    // Any n of 0 or less enters the certificates page at its list (step 0). OnState advances to
    // installing (1) and then to done (2).
    if (n <= 0) {
        StepCertificados = -1;
        pgMain->SetActivePage(2);
        n = 0;
    }
    if (n != StepCertificados) {
        StepCertificados = n;
        pgCertificado->SetActivePage(n);
    }
    RefreshActivity();
}

void TFMain::ShowDispositivosStep(int n)
{
    TRACE_0("n=[%d]", n);
    // Any n of 0 or less enters the devices page at its progress step (0); OnState advances it to
    // the list (1).
    if (n <= 0) {
        StepDispositivos = -1;
        pgMain->SetActivePage(3);
        n = 0;
    }
    if (n != StepDispositivos) {
        StepDispositivos = n;
        pgDispositivos->SetActivePage(n);
    }
    RefreshActivity();
}

void TFMain::MarkAssocMenuItem(TButton &item, bool selected)
{
    item.title->Color = selected ? COR_HIGHLIGHT : COR_TEXT;
    if (selected)
        lineAssociarSelected->SetBounds(0, item.panel->Height * item.Tag, 3, 60);
    if (item.icon) {
        item.panel->Color = selected ? COR_MENU_SELECTED : COR_WHITE;
        const TUIPicture *icon = Icon(item.Tag * 2 + (selected ? 1 : 0));
        if (icon)
            item.icon->Picture.Assign(*icon);
    }
    item.panel->Invalidate();
    // Called for each of the four items on every step change, so the activity refresh runs four
    // times in a row there.
    RefreshActivity();
}

void TFMain::HighlightHomeButton(TButton &button, bool hovered)
{
    button.title->Color = hovered ? COR_HIGHLIGHT : COR_TEXT;
    const TUIPicture *icon = Icon(button.Tag * 2 + (hovered ? 1 : 0));
    if (icon)
        button.icon->Picture.Assign(*icon);
    button.panel->Invalidate();
}

void TFMain::bAssociarMouseLeave()
{
    for (TButton *b : {&bAssociar, &bHomeCertificados, &bHomeDispositivos})
        HighlightHomeButton(*b, false);
}

void TFMain::SetRowCount(TUIListGrid *grid, int rows)
{
    // Skips the call only when the grid is already empty and would stay empty.
    if (rows == 0 && grid->RowCount() == 0)
        return;
    grid->SetRowCount(rows);
}

// A busy indicator runs only when its page and sub-page are on screen. A grid gets its rows only
// while shown and is set to 0 otherwise. For example, page 2, sub-page 0 with 3 certificates gives
// grdListCertificados 3 rows and grdAssocList 0.
void TFMain::RefreshActivity()
{
    const int page = pgMain->ActivePage();
    AssociaProcess_Animat->SetRunning(page == 1 && pgAssociar->ActivePage() == 1 && layAssCode_Process->Visible());
    CertInstalaProcess_Anim->SetRunning(page == 2 && pgCertificado->ActivePage() == 1);
    DispProcess_Anim->SetRunning(page == 3 && pgDispositivos->ActivePage() == 0);
    VerProcess_Anim->SetRunning(page == 5);
    const int certs = nrNuvra ? nrNuvra->listCertStore.Count() : 0;
    const int disps = nrNuvra ? nrNuvra->listDisp.Count() : 0;
    SetRowCount(grdAssocList, page == 1 && pgAssociar->ActivePage() == 2 ? certs : 0);
    SetRowCount(grdListCertificados, page == 2 && pgCertificado->ActivePage() == 0 ? certs : 0);
    SetRowCount(grdListDispositivos, page == 3 && pgDispositivos->ActivePage() == 1 ? disps : 0);
    Invalidate();
}

void TFMain::ShowErrorPage(const char *title)
{
    TRACE_0("title=[%s]", title ? title : "");
    pgMain->SetActivePage(4);
    lErroTitulo->SetCaption(title ? title : "");
    std::string info;
    int status = nrNuvra ? nrNuvra->Conex.Request_CodErro : 0;
    // Any status but 200 adds a code line; without nrNuvra the status is 0, giving "Código do
    // Erro: '0'".
    if (status != 200)
        info = "Código do Erro: '" + std::to_string(status) + "'\n";
    if (nrNuvra && nrNuvra->Conex.Request_MsgErro)
        info += nrNuvra->Conex.Request_MsgErro;
    lErroInfo->SetCaption(info.c_str());
    RefreshActivity();
    // Before the version check succeeds, "back" is replaced by "update", placed exactly where
    // "back" is (700, 340, 160 by 40).
    bErroVoltar->SetVisible(VersionChecked);
    bAtualizarVersion->SetVisible(!VersionChecked);
    bAtualizarVersion->SetBounds(bErroVoltar->Left, bErroVoltar->Top, bErroVoltar->Width, bErroVoltar->Height);
}

// ---- buttons

void TFMain::bAssociarClick()
{
    TRACE_0();
    ShowAssociarStep(-1);
}

void TFMain::bHomeCertificadosClick()
{
    TRACE_0();
    ShowCertificadosStep(-1);
}

void TFMain::bHomeDispositivosClick()
{
    TRACE_0();
    if (nrNuvra)
        nrNuvra->Load_DispServer();
}

void TFMain::Rectangle2Click()
{
    ShowAssociarStep(StepAssociar + 1);
}

void TFMain::Rectangle12Click()
{
    ShowAssociarStep(StepAssociar - 1);
}

// Going back from the code page leads home when certificates exist; otherwise it leads to the
// previous step.
void TFMain::Rectangle4Click()
{
    if (nrNuvra && nrNuvra->listCertStore.Count() > 0)
        GoHome();
    else
        ShowAssociarStep(StepAssociar - 1);
}

// The page active when NR_STATE_CERTSERVER_BEGIN arrives (association or certificates) decides how
// OnState shows the load.
void TFMain::Rectangle1Click()
{
    TRACE_0();
    if (nrNuvra)
        nrNuvra->Load_CertServer();
}

void TFMain::Rectangle10Click()
{
    TRACE_0();
    if (nrNuvra)
        nrNuvra->Load_CertServer();
}

void TFMain::bAtualizarVersionClick()
{
    TRACE_0();
    // Follows the same path OnState takes when the version check reports a value.
    nrAppGlobal_CheckInstance(nullptr, nullptr, "OPEN_TOINSTALL");
    Close();
}

void TFMain::MenuItem1Click()
{
    TRACE_0();
    // Refused (logged) while a load runs: it uses the lists.
    if (nrNuvra && !nrNuvra->Remove_CertStore())
        return;
    GoHome();
}

void TFMain::ShowMenuAux()
{
    HMENU popup = CreatePopupMenu();
    if (!popup)
        return;
    AppendMenuW(popup, MF_STRING, MENU_ITEM_REMOVER, L"Remover Certificados Instalados");
    const RECT &at = menuStore->BoundsInForm();
    // Anchored at the bottom-left of the "Store" label, converted from client to screen
    // coordinates for TrackPopupMenu.
    POINT pt = {at.left, at.bottom};
    ClientToScreen(Handle, &pt);
    // With TPM_RETURNCMD, the choice comes back as the return value (0 if dismissed) instead of as
    // a WM_COMMAND. The menu is destroyed before the chosen item is acted on.
    int chosen = TrackPopupMenu(popup, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, pt.x, pt.y, 0, Handle, nullptr);
    DestroyMenu(popup);
    if (chosen == MENU_ITEM_REMOVER)
        MenuItem1Click();
}

void TFMain::imgCloseClick()
{
    TRACE_0();
    Close();
}

// ---- grids

std::string TFMain::grdAssocListGetValue(int row, int column)
{
    // Rows at or beyond the store's count, or a null entry, give empty cells.
    TCertificate *cert = nrNuvra && row < nrNuvra->listCertStore.Count() ? nrNuvra->listCertStore.Get(row) : nullptr;
    if (!cert)
        return "";
    switch (column) {
    case 0:
        return Cell(cert->SubjectCN);
    case 1:
        return Cell(cert->SerialNumber);
    case 2:
        return Cell(cert->DateNotAfter);
    default:
        return "";
    }
}

std::string TFMain::grdListDispositivosGetValue(int row, int column)
{
    // Rows at or beyond the device list's count, or a null entry, give empty cells.
    TDispositivo *disp = nrNuvra && row < nrNuvra->listDisp.Count() ? nrNuvra->listDisp.Get(row) : nullptr;
    if (!disp)
        return "";
    switch (column) {
    case 0:
        return Cell(disp->IMEI);
    case 1:
        return Cell(disp->Nome);
    case 2:
        return Cell(disp->Apelido);
    case 3:
        return Cell(disp->DataAssociacao);
    default:
        return "";
    }
}

// ---- states of the loads

int TFMain::StoreState(void *owner, int state, void *value1, void *value2)
{
    // Only records the state. The two values are integers carried in pointer arguments and are cut
    // to int. It returns 1 in every case, including a null owner.
    TFMain *form = static_cast<TFMain *>(owner);
    if (!form)
        return 1;
    form->LastState = state;
    form->LastResult = (int)reinterpret_cast<intptr_t>(value1);
    form->LastValue = (int)reinterpret_cast<intptr_t>(value2);
    return 1;
}

void TFMain::ApplyState(void *owner)
{
    // Acts on the values StoreState recorded last.
    TFMain *form = static_cast<TFMain *>(owner);
    if (form)
        form->OnState();
}

void TFMain::OnState()
{
    TRACE_0("LastState=[%d] LastResult=[%d] LastValue=[%d]", LastState, LastResult, LastValue);
    const int page = pgMain->ActivePage();
    switch (LastState) {
    // On the association page, this swaps the QR layer for the progress layer. On the certificates
    // page, it advances from the list (0) to installing (1).
    case NR_STATE_CERTSERVER_BEGIN:
        if (page == 1) {
            layAssCode_Image->SetVisible(false);
            lInfoAssociaCode->SetVisible(false);
            layAssCode_Process->SetVisible(true);
        } else if (page == 2) {
            ShowCertificadosStep(StepCertificados + 1);
        }
        AssociaProcess_Info->SetCaption("Validando Dispositivo");
        break;
    case NR_STATE_LIST_ITEM:
        // For example, LastResult 2 and LastValue 5 give "Validando Certificado(s) (2 de 5)".
        AssociaProcess_Info->SetCaption(("Validando Certificado(s) (" + std::to_string(LastResult) + " de " +
                                         std::to_string(LastValue) + ")")
                                            .c_str());
        break;
    case NR_STATE_CERTSERVER_END:
        // On success, association advances from code (1) to list (2), and certificates from
        // installing (1) to done (2). On failure, the error page shows the request's code and
        // message.
        if (LastResult) {
            if (page == 1)
                ShowAssociarStep(StepAssociar + 1);
            else if (page == 2)
                ShowCertificadosStep(StepCertificados + 1);
        } else {
            ShowErrorPage("Associar dispositivo móvel");
        }
        break;
    case NR_STATE_DISPSERVER_BEGIN:
        ShowDispositivosStep(-1);
        DispProcess_Info->SetCaption("Recuperando Informações do Dispositivo");
        break;
    case NR_STATE_DISPSERVER_END:
        if (LastResult)
            ShowDispositivosStep(StepDispositivos + 1);
        else
            ShowErrorPage("Recuperar Informações do Dispositivo");
        break;
    case NR_STATE_VERSION_END:
        // A failed check shows the error page with "update". A nonzero LastValue hands over to the
        // installer and closes the window. Otherwise the check is marked done and the window goes
        // home.
        if (!LastResult) {
            ShowErrorPage(lVersionTitulo->Caption().c_str());
        } else if (LastValue) {
            nrAppGlobal_CheckInstance(nullptr, nullptr, "OPEN_TOINSTALL");
            Close();
        } else {
            VersionChecked = true;
            GoHome();
        }
        break;
    default:
        break;
    }
    // Copies the association progress text to the certificate page, so both progress labels show
    // the same text.
    CertInstalaProcess_Info->SetCaption(AssociaProcess_Info->Caption().c_str());
    RefreshActivity();
}

std::string TFMain::ShownPage() const
{
    static const char *const pages[] = {"tabHome", "tabAssociar", "tabCertificados",
                                        "tabDispositivos", "tabErroGeral", "tabVersion"};
    int page = pgMain->ActivePage();
    // Pages outside 0..5 give "?". Sub-pages are added for pages 1 to 3, for example
    // "tabCertificados/tabCertInstalaPendente".
    std::string name = page >= 0 && page < 6 ? pages[page] : "?";
    if (page == 1) {
        static const char *const steps[] = {"tabAssociarHome", "tabAssociaCode", "tabAssociarListCert", "tabConcluido"};
        int step = pgAssociar->ActivePage();
        name += std::string("/") + (step >= 0 && step < 4 ? steps[step] : "?");
    } else if (page == 2) {
        static const char *const steps[] = {"tabCertificadoInstalar", "tabCertInstalaPendente",
                                            "tabCertificadoConcluido"};
        int step = pgCertificado->ActivePage();
        name += std::string("/") + (step >= 0 && step < 3 ? steps[step] : "?");
    } else if (page == 3) {
        name += pgDispositivos->ActivePage() == 0 ? "/tabDispProcess" : "/tabDispShow";
    }
    return name;
}

// ---- mouse: hover of the home buttons and the close icon, drag by the header

bool TFMain::Over(TUIControl *control, POINT screen) const
{
    // Hidden controls never count as under the pointer. The screen point is converted to client
    // coordinates and compared with the control's bounds in the form.
    if (!control->Showing())
        return false;
    POINT pt = screen;
    ScreenToClient(Handle, &pt);
    return PtInRect(&control->BoundsInForm(), pt) != FALSE;
}

void TFMain::FormMouseDown(POINT screen)
{
    // Dragging starts only from the header, and only when no drag is already running.
    if (!drag.IsMoving && Over(imgTopo, screen))
        drag.MouseDown(this, screen);
}

void TFMain::FormMouseMove(POINT screen)
{
    // While dragging, the pointer only moves the window; hover states are left as they were.
    if (drag.IsMoving) {
        drag.MouseMove(this, screen);
        return;
    }
    if (pgMain->ActivePage() == 0)
        for (TButton *b : {&bAssociar, &bHomeCertificados, &bHomeDispositivos}) {
            bool hovered = Over(b->panel, screen);
            // A tile's title colour serves as its current hover state, so a tile is redrawn only
            // when the pointer enters or leaves it.
            if (hovered != (b->title->Color == COR_HIGHLIGHT))
                HighlightHomeButton(*b, hovered);
        }
    bool overClose = Over(imgClose, screen);
    if (overClose != closeHovered) {
        closeHovered = overClose;
        imgClose->Picture.Assign(*Icon(overClose ? 11 : 10));
        imgClose->Invalidate();
    }
}

void TFMain::FormMouseUp(POINT)
{
    drag.MouseUp(this);
}

void TFMain::FormMouseLeave()
{
    // Leaving the window ends any drag and clears the hover on the tiles and the close icon.
    drag.MouseUp(this);
    bAssociarMouseLeave();
    if (closeHovered) {
        closeHovered = false;
        imgClose->Picture.Assign(*Icon(10));
        imgClose->Invalidate();
    }
}
