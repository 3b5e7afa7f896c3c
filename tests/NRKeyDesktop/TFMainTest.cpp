#include <windows.h>

#include <functional>
#include <string>

#include "AppEdition.h"
#include "FixturePath.h"
#include "TFMain.h"
#include "TListCertificate.h"
#include "TModAppConfig.h"
#include "TNuvra.h"
#include "TPlatMainThread.h"
#include "TUIBusyIndicator.h"
#include "TUIForm.h"
#include "TUILabel.h"
#include "TUIListGrid.h"
#include "TUIPanel.h"
#include "TestScreen.h"
#include "TestService.h"
#include "TestSupport.h"
#include "nrAppGlobal.h"

using namespace testsupport;

namespace {

// The text zbarimg reads in a picture file of the build tree; "" when it finds none.
std::string ReadQRCode(const std::string &picture)
{
    const std::string out = picture + ".txt";
    DeleteFileA(WinePath(out).c_str());
    RunLinuxProgram({"/bin/sh", "-c", "/usr/bin/zbarimg -q --raw '" + picture + "' > '" + out + "'"});
    std::string text = ReadFile(WinePath(out));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The desktop program's window against the reference service, with the computer not yet
// associated with any account (the service associates no computer by itself meanwhile)
// and no certificate of our provider in the store. Afterwards the computer goes back to the
// demonstration account.
class TFMainTest : public OrbelTest {
protected:
    TestService service;
    std::string account;
    std::string identity;

    void SetUp() override
    {
        OrbelTest::SetUp();
        service.ConfigureRegistry();
        nrAppGlobal_Start();
        ASSERT_NE(nullptr, nrNuvra);
        ASSERT_EQ(1, TPlatMainThread::Init());
        ASSERT_EQ(1, nrNuvra->Identify.Update());
        identity = nrNuvra->Identify.jsonIdentify.TextJSON;
        nrNuvra->CertStore.RemoveAllCertProvider("MY", NR_CSP_NAME);
        service.Admin("version", R"({"version":null})");
        service.Admin("settings", R"({"auto_associate_account":null})");
        account = JsonMember(service.Admin("accounts", R"({"name":"Conta da janela"})"), "id");
        ASSERT_FALSE(account.empty());
        service.Admin("accounts/" + account + "/associate", identity.c_str());
        service.Admin("accounts/" + account + "/dissociate",
                      ("{\"dna\":\"" + JsonMember(identity, "dna") + "\"}").c_str());
    }
    void TearDown() override
    {
        service.Admin("settings", R"({"auto_associate_account":"demo"})");
        if (!identity.empty())
            service.Admin("accounts/demo/associate", identity.c_str());
        if (nrNuvra)
            nrNuvra->CertStore.RemoveAllCertProvider("MY", NR_CSP_NAME);
        nrAppGlobal_Stop();
        TPlatMainThread::Close();
        OrbelTest::TearDown();
    }
    // Takes the window's messages (the loader's states among them) until done says so.
    static bool WaitFor(const std::function<bool()> &done, DWORD limit = 60000)
    {
        DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > limit)
                return false;
            TUIForm::ProcessMessages();
            TPlatMainThread::ProcessMessages(20);
        }
        // One more round, so what the last state changed is painted.
        for (int i = 0; i < 10; i++) {
            TUIForm::ProcessMessages();
            TPlatMainThread::ProcessMessages(20);
        }
        return true;
    }
    static RECT WindowRect(const TFMain &form)
    {
        RECT r;
        GetWindowRect(form.Handle, &r);
        return r;
    }
};

TEST_F(TFMainTest, AssociationByTheQRCodeInstallsTheCertificates)
{
    service.Admin("accounts/" + account + "/certificates", R"({"bits":1024,"subjectCN":"Maria Janela"})");
    service.Admin("accounts/" + account + "/certificates",
                  "{\"bits\":1024,\"subjectCN\":\"Jos\xC3\xA9 Janela\"}");

    TFMain form; // the splash prepares it: identity, QR code, the store's list
    EXPECT_EQ(900, form.ClientWidth());
    EXPECT_EQ(500, form.ClientHeight());
    EXPECT_STREQ(TFFormPadrao::WindowTitle(), form.Caption().c_str());
    EXPECT_EQ("Bem-vindo ao Orbel", form.lTituloTabHome->Caption());
    EXPECT_EQ("Associar dispositivo m\xF3vel", form.lTituloAssociaCode->Caption());
    EXPECT_NE(std::string::npos, form.lInfoAssociaCode->Caption().find("\x93" "Computadores\x94"))
        << "typographic quotation marks in Windows-1252";
    EXPECT_EQ(0, nrNuvra->listCertStore.Count());

    // First start: the version page, then (current version, nothing installed) the welcome
    // step of the association without "VOLTAR".
    form.Show();
    EXPECT_EQ("tabVersion", form.ShownPage());
    EXPECT_TRUE(form.VerProcess_Anim->Running());
    ASSERT_TRUE(WaitFor([&] { return form.ShownPage() != "tabVersion"; })) << "the version check did not end";
    EXPECT_TRUE(form.VersionChecked);
    EXPECT_EQ("tabAssociar/tabAssociarHome", form.ShownPage());
    EXPECT_FALSE(form.bVoltaAssociarHome->Visible());

    // "AVANÇAR": the QR code of this computer's identity, readable on the screen.
    form.Rectangle2->OnClick();
    ASSERT_TRUE(WaitFor([&] { return true; }));
    EXPECT_EQ("tabAssociar/tabAssociaCode", form.ShownPage());
    Screenshot qrPage("TFMain_associar_qrcode");
    ASSERT_TRUE(qrPage.Taken());
    EXPECT_GT(qrPage.DistinctColours(WindowRect(form)), 10) << "the page is drawn";
    const std::string scanned = ReadQRCode(qrPage.PngPath());
    EXPECT_EQ(identity, scanned) << "the phone reads the identity text";

    // Before the phone has associated the computer the attempt ends on the error page.
    form.Rectangle1->OnClick();
    ASSERT_TRUE(WaitFor([&] { return form.ShownPage() == "tabErroGeral"; }));
    EXPECT_EQ("Associar dispositivo m\xF3vel", form.lErroTitulo->Caption());
    EXPECT_EQ(0u, form.lErroInfo->Caption().find("C\xF3" "digo do Erro: '404'\n")) << form.lErroInfo->Caption();
    EXPECT_TRUE(form.bErroVoltar->Visible());
    EXPECT_FALSE(form.bAtualizarVersion->Visible());

    // The phone associates the computer by what it scanned; back to the QR code, "AVANÇAR".
    service.Admin("accounts/" + account + "/associate", (scanned.empty() ? identity : scanned).c_str());
    form.bErroVoltar->OnClick();
    ASSERT_TRUE(WaitFor([&] { return true; }));
    EXPECT_EQ("tabAssociar/tabAssociarHome", form.ShownPage()) << "nothing installed yet: from the start";
    form.Rectangle2->OnClick();
    form.Rectangle1->OnClick();
    ASSERT_TRUE(WaitFor([&] { return form.ShownPage() == "tabAssociar/tabAssociarListCert"; }))
        << form.ShownPage() << " " << form.lErroInfo->Caption();
    EXPECT_EQ("Validando Certificado(s) (3 de 4)", form.AssociaProcess_Info->Caption())
        << "root, intermediate and the two certificates, counted from 0";
    EXPECT_EQ(form.AssociaProcess_Info->Caption(), form.CertInstalaProcess_Info->Caption());
    ASSERT_EQ(2, nrNuvra->listCertStore.Count());
    ASSERT_EQ(2, form.grdAssocList->RowCount());
    std::string names = form.grdAssocList->CellText(0, 0) + "|" + form.grdAssocList->CellText(1, 0);
    EXPECT_NE(std::string::npos, names.find("Maria Janela")) << names;
    EXPECT_NE(std::string::npos, names.find("Jos\xE9 Janela")) << names;
    EXPECT_EQ("", form.grdAssocList->CellText(2, 0)) << "a row beyond the list is empty";
    Screenshot listPage("TFMain_associar_certificados");
    EXPECT_GT(listPage.DistinctColours(WindowRect(form)), 10);

    // "AVANÇAR", "CONCLUIR": the home page now; "Certificados" lists the same two.
    form.Rectangle5->OnClick();
    EXPECT_EQ("tabAssociar/tabConcluido", form.ShownPage());
    form.Rectangle6->OnClick();
    EXPECT_EQ("tabHome", form.ShownPage());
    form.bHomeCertificados.panel->OnClick();
    ASSERT_TRUE(WaitFor([&] { return true; }));
    EXPECT_EQ("tabCertificados/tabCertificadoInstalar", form.ShownPage());
    EXPECT_EQ(2, form.grdListCertificados->RowCount());
    EXPECT_EQ(0, form.grdAssocList->RowCount()) << "a grid out of sight holds no rows";
    Screenshot certPage("TFMain_certificados");
    EXPECT_GT(certPage.DistinctColours(WindowRect(form)), 10);

    // With certificates installed "Associar" opens the QR code directly; "VOLTAR" goes home.
    form.bAssociar.panel->OnClick();
    EXPECT_EQ("tabAssociar/tabAssociaCode", form.ShownPage());
    form.Rectangle4->OnClick();
    EXPECT_EQ("tabHome", form.ShownPage());

    // "Remover Certificados Instalados": the store and both lists emptied, the association
    // starts again.
    form.MenuItem1Click();
    EXPECT_EQ(0, nrNuvra->listCertServer.Count());
    EXPECT_EQ(0, nrNuvra->listCertStore.Count());
    EXPECT_EQ("tabAssociar/tabAssociarHome", form.ShownPage());
    TListCertificate left;
    nrNuvra->CertStore.LoadCert(&left, "MY", NR_CSP_NAME);
    EXPECT_EQ(0, left.Count());
}

// "Remover Certificados Instalados" while a certificate load runs is refused: the load fills
// and reads both lists. Once the load has ended the removal goes through.
TEST_F(TFMainTest, TheRemovalIsRefusedWhileALoadRuns)
{
    service.Admin("accounts/" + account + "/associate", identity.c_str());
    service.Admin("accounts/" + account + "/certificates", R"({"bits":1024,"subjectCN":"Maria Menu"})");
    TFMain form;
    form.VersionChecked = true;
    ASSERT_EQ(1, nrNuvra->Load_CertServer());
    ASSERT_TRUE(WaitFor([&] { return !nrNuvra->Thread.IsRunning(); }));
    ASSERT_EQ(1, nrNuvra->listCertStore.Count()) << nrNuvra->Conex.Request_MsgErro;
    ASSERT_EQ(3, nrNuvra->listCertServer.Count()) << "root, intermediate and the certificate";
    const std::string page = form.ShownPage();

    service.Admin("faults", R"({"endpoint":"desktopauth","kind":"delay","ms":1500,"times":1})");
    ASSERT_EQ(1, nrNuvra->Load_CertServer());
    form.MenuItem1Click();
    EXPECT_EQ(1, nrNuvra->listCertStore.Count());
    EXPECT_EQ(3, nrNuvra->listCertServer.Count());
    EXPECT_EQ(page, form.ShownPage());
    ASSERT_TRUE(WaitFor([&] { return !nrNuvra->Thread.IsRunning(); }));
    EXPECT_EQ(1, nrNuvra->listCertStore.Count()) << "the load was not disturbed";

    form.MenuItem1Click();
    EXPECT_EQ(0, nrNuvra->listCertServer.Count());
    EXPECT_EQ(0, nrNuvra->listCertStore.Count());
    EXPECT_EQ("tabAssociar/tabAssociarHome", form.ShownPage());
    TListCertificate left;
    nrNuvra->CertStore.LoadCert(&left, "MY", NR_CSP_NAME);
    EXPECT_EQ(0, left.Count());
}

TEST_F(TFMainTest, DevicesAndTheVersionOnOffer)
{
    service.Admin("accounts/" + account + "/associate", identity.c_str());
    service.Admin("accounts/" + account + "/devices",
                  R"({"imei":"356938035643809","name":"Telefone","nickname":"Meu","associationDate":"2023-05-10 14:03:22"})");
    TFMain form;
    form.Show();
    ASSERT_TRUE(WaitFor([&] { return form.ShownPage() != "tabVersion"; }));
    form.bHomeDispositivos.panel->OnClick();
    ASSERT_TRUE(WaitFor([&] { return form.ShownPage() == "tabDispositivos/tabDispShow"; })) << form.ShownPage();
    ASSERT_EQ(1, form.grdListDispositivos->RowCount());
    EXPECT_EQ("356938035643809", form.grdListDispositivos->CellText(0, 0));
    EXPECT_EQ("Telefone", form.grdListDispositivos->CellText(0, 1));
    EXPECT_EQ("Meu", form.grdListDispositivos->CellText(0, 2));
    EXPECT_EQ("10/05/2023 14:03:22", form.grdListDispositivos->CellText(0, 3));
    Screenshot devices("TFMain_dispositivos");
    EXPECT_GT(devices.DistinctColours(WindowRect(form)), 10);

    // A failed device load: the error page with the service's message.
    service.Admin("faults", R"({"endpoint":"devices","kind":"status","status":503,"message":"Servico parado","times":1})");
    form.bHomeDispositivos.panel->OnClick();
    ASSERT_TRUE(WaitFor([&] { return form.ShownPage() == "tabErroGeral"; }));
    EXPECT_EQ("Recuperar Informa\xE7\xF5" "es do Dispositivo", form.lErroTitulo->Caption());
    EXPECT_EQ("C\xF3" "digo do Erro: '503'\nServico parado", form.lErroInfo->Caption());

    // A newer version on offer at the next start: handed to the updater (none runs here)
    // and the window closes.
    service.Admin("version", R"({"version":"9.9.9","installer_text":"novo"})");
    TFMain second;
    second.Show();
    bool closed = WaitFor([&] { return !second.IsShowing(); });
    service.Admin("version", R"({"version":null})");
    EXPECT_TRUE(closed) << second.ShownPage();
}

} // namespace
