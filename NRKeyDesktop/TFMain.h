#pragma once
#include <string>
#include <vector>

#include "NRKeyDesktop/forms/TFFormPadrao.h"
#include "TUIDragMove.h"

class TUIBusyIndicator;
class TUIControl;
class TUIImage;
class TUILabel;
class TUIListGrid;
class TUIPageControl;
class TUIPanel;
class TUIPicture;

// The desktop program's window: the association of this computer by the QR code of its
// identity, the user's certificates, the associated devices and the version check, each on a
// page of pgMain. The long operations run on the application state's loader (nrNuvra); its
// states arrive in StoreState on the loader's thread and are shown by ApplyState on this one.
class TFMain : public TFFormPadrao {
public:
    // A rectangle that works as a button or a menu entry: its picture, its title, its text.
    struct TButton {
        TUIPanel *panel;
        TUIImage *icon;
        TUILabel *title;
        TUILabel *text;
        int Tag;
    };

    TUIImage *imgTopo;
    TUILabel *lInfoVersao;
    TUIImage *imgClose;
    TUIPanel *menuAux;
    TUILabel *menuStore;
    TUIPageControl *pgMain;
    TUIPanel *tabHome, *tabAssociar, *tabCertificados, *tabDispositivos, *tabErroGeral, *tabVersion;
    TUIControl *FMainBorder;

    // tabHome
    TUILabel *lTituloTabHome, *lInfoTabHome;
    TButton bAssociar, bHomeCertificados, bHomeDispositivos;

    // tabAssociar
    TUIPanel *layAssociarMenu;
    TButton bAssociarMenu[4];
    TUIPanel *layLineAssociar, *lineAssociarAll, *lineAssociarSelected;
    TUIPageControl *pgAssociar;
    TUIPanel *tabAssociarHome, *tabAssociaCode, *tabAssociarListCert, *tabConcluido;
    TUILabel *lTituloAssociarHome, *lInfoAssociarHome;
    TUIPanel *Rectangle2, *bVoltaAssociarHome;
    TUILabel *lTituloAssociaCode, *lInfoAssociaCode;
    TUIPanel *layAssCode_Image, *layQRCode, *layAssCode_Process;
    TUIImage *imgQRCode;
    TUIBusyIndicator *AssociaProcess_Animat;
    TUILabel *AssociaProcess_Info;
    TUIPanel *Rectangle4, *Rectangle1;
    TUILabel *lTituloAssociaListCert, *lInfoAssociaListCert;
    TUIListGrid *grdAssocList;
    TUIPanel *Rectangle5, *Rectangle12;
    TUILabel *lTituloAssociaConcluido, *lInfoAssociaConcluido;
    TUIPanel *Rectangle6;

    // tabCertificados
    TUIPageControl *pgCertificado;
    TUIPanel *tabCertificadoInstalar, *tabCertInstalaPendente, *tabCertificadoConcluido;
    TUILabel *lTituloCertInstalar, *lInfoCertInstalar;
    TUIListGrid *grdListCertificados;
    TUIPanel *Rectangle13, *Rectangle10;
    TUIBusyIndicator *CertInstalaProcess_Anim;
    TUILabel *CertInstalaProcess_Info, *lTituloCertInstalando, *lInfoCertInstalando;
    TUILabel *lTituloCertificado, *lInfoCertificado;
    TUIPanel *Rectangle9;

    // tabDispositivos
    TUIPageControl *pgDispositivos;
    TUIPanel *tabDispProcess, *tabDispShow;
    TUIBusyIndicator *DispProcess_Anim;
    TUILabel *DispProcess_Info, *lTituloDispShow, *lInfoDispShow;
    TUIListGrid *grdListDispositivos;
    TUIPanel *Rectangle8, *Rectangle11;

    // tabErroGeral
    TUIImage *imgErro;
    TUILabel *lErroTitulo, *lErroInfo;
    TUIPanel *bErroVoltar, *bAtualizarVersion;

    // tabVersion
    TUILabel *lVersionTitulo, *lnfoVersion;
    TUIBusyIndicator *VerProcess_Anim;

    // The twelve icons of the menus, normal at 2k and highlighted at 2k + 1.
    std::vector<TUIPicture *> imgAssocMenu;

    bool VersionChecked;
    int LastState, LastResult, LastValue;
    int StepAssociar, StepCertificados, StepDispositivos;
    TUIDragMove drag;

    // Shows the splash, which prepares this window (PrepareForm), and registers with nrNuvra.
    TFMain();
    ~TFMain() override;

    void PrepareForm();
    void GoHome();
    void ShowAssociarStep(int n);
    void ShowCertificadosStep(int n);
    void ShowDispositivosStep(int n);
    void ShowErrorPage(const char *title);
    void RefreshActivity();
    void FitLastGridColumn();

    // Handlers of the buttons.
    void bAssociarClick();
    void bHomeCertificadosClick();
    void bHomeDispositivosClick();
    void Rectangle2Click();
    void Rectangle12Click();
    void Rectangle4Click();
    void Rectangle1Click();
    void Rectangle10Click();
    void bAtualizarVersionClick();
    void MenuItem1Click();
    void imgCloseClick();

    // The cells of the grids; "" beyond the list.
    std::string grdAssocListGetValue(int row, int column);
    std::string grdListDispositivosGetValue(int row, int column);

    // The state callbacks registered with nrNuvra.
    static int StoreState(void *owner, int state, void *value1, void *value2);
    static void ApplyState(void *owner);

    // The title of the page shown by pgMain (and its step control), for people and tests.
    std::string ShownPage() const;
    // The window's texts are those of the table of texts (Windows-1252), by label name.
    static const char *TextOf(const char *label);

protected:
    void FormShow() override;
    void FormDestroy() override;
    void FormMouseDown(POINT screen) override;
    void FormMouseMove(POINT screen) override;
    void FormMouseUp(POINT screen) override;
    void FormMouseLeave() override;

private:
    TButton NewHomeButton(TUIControl *parent, int left, int tag, const char *title, const char *text);
    TUIPanel *NewButton(TUIControl *parent, const char *caption, int left, int top, int width, bool primary);
    TUILabel *NewLabel(TUIControl *parent, int left, int top, int width, int height, int size, bool bold);
    TUIListGrid *NewGrid(TUIControl *parent, int left, int top, int width, int height);
    void MarkAssocMenuItem(TButton &item, bool selected);
    void HighlightHomeButton(TButton &button, bool hovered);
    void bAssociarMouseLeave();
    void OnState();
    void ShowMenuAux();
    bool Over(TUIControl *control, POINT screen) const;
    static void SetRowCount(TUIListGrid *grid, int rows);
    const TUIPicture *Icon(int index) const;

    bool closeHovered;
};
