// The resources every deliverable is built with: the version record that Explorer and the
// installation report read, and the programs' manifests, read back as Windows reads them.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "FixturePath.h"
#include "PlatRotinas.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Each entry pairs a built file with the deliverable name that AppEdition_FormatTexts and
// ShippedName take; the two tests below walk this table in order.
struct Deliverable {
    const char *built;       // the build's file
    const char *deliverable; // its name in the edition texts
    // True picks VFT_APP as the expected file type and lets the manifest test read the file; false
    // expects VFT_DLL and the manifest test skips the entry.
    bool program;
};

const Deliverable DELIVERABLES[] = {
    {ORBEL_DESKTOP_EXE, "Desktop", true},
    {ORBEL_UPDATER_EXE, "Update", true},
    {ORBEL_CSP_DLL, "NRKeyCSP", false},
    {ORBEL_KSP_DLL, "NRKeyKSP", false},
};

// The file name a deliverable is installed under.
std::string ShippedName(const Deliverable &d)
{
    // The two libraries take their installed names from the edition's NR_CSP_DLL and NR_KSP_DLL;
    // any other entry gets "NRKey" + name + ".exe", so "Desktop" gives "NRKeyDesktop.exe".
    if (strcmp(d.deliverable, "NRKeyCSP") == 0)
        return NR_CSP_DLL;
    if (strcmp(d.deliverable, "NRKeyKSP") == 0)
        return NR_KSP_DLL;
    return std::string("NRKey") + d.deliverable + ".exe";
}

// One text of the version record's string table, in the language and code page it names.
std::string VersionText(const std::vector<BYTE> &info, const char *name)
{
    // The first translation pair names the language and code page of the string table that is
    // read; a record with no full pair yields a marker text, which then fails the comparison
    // rather than crashing.
    WORD *translation = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &len) ||
        len < 2 * sizeof(WORD))
        return "<no translation>";
    char path[128];
    // Language 0x0409 with code page 0x04B0 and "CompanyName" build
    // "\StringFileInfo\040904B0\CompanyName".
    snprintf(path, sizeof path, "\\StringFileInfo\\%04X%04X\\%s", translation[0], translation[1], name);
    char *value = nullptr;
    if (!VerQueryValueA(info.data(), path, reinterpret_cast<void **>(&value), &len) || !value)
        return "<none>";
    return value;
}

class VersionResourceTest : public OrbelTest {};

TEST_F(VersionResourceTest, EveryDeliverableCarriesTheBuildsVersionItsMakerAndItsInstalledName)
{
    unsigned n[4] = {0, 0, 0, 0};
    // At least the first number must parse, and any missing parts stay 0: "1.2" gives 1, 2, 0, 0.
    ASSERT_GE(sscanf(ORBEL_VERSION_INSTALL, "%u.%u.%u.%u", &n[0], &n[1], &n[2], &n[3]), 1) << ORBEL_VERSION_INSTALL;
    char shown[64];
    snprintf(shown, sizeof shown, "%u.%u.%u", n[0], n[1], n[2]);
    for (const Deliverable &d : DELIVERABLES) {
        // Called per entry before the string comparisons, which read appEdition.APP_NOME and
        // APP_NOME_SHOW for the deliverable being checked.
        AppEdition_FormatTexts(d.deliverable);
        SCOPED_TRACE(ShippedName(d));
        const std::string path = WinePath(d.built);
        DWORD handle = 0;
        // A size of 0 means the file has no version record; the buffer then holds the whole record
        // for the VerQueryValueA lookups.
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        ASSERT_GT(size, 0u) << "no version record";
        std::vector<BYTE> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT len = 0;
        // The root path "\" returns the fixed block, whose signature is checked first so that a
        // wrong block fails there.
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &len));
        ASSERT_GE(len, sizeof *fixed);
        EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
        EXPECT_EQ((DWORD)MAKELONG(n[1], n[0]), fixed->dwFileVersionMS);
        EXPECT_EQ((DWORD)MAKELONG(n[3], n[2]), fixed->dwFileVersionLS);
        EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
        EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
        EXPECT_EQ(d.program ? (DWORD)VFT_APP : (DWORD)VFT_DLL, fixed->dwFileType);
        // Only the debug flag is checked; other flags may be set.
        EXPECT_EQ(0u, fixed->dwFileFlags & VS_FF_DEBUG);

        EXPECT_EQ("Arvo", VersionText(info, "CompanyName"));
        EXPECT_EQ(appEdition.APP_NOME, VersionText(info, "ProductName"));
        EXPECT_EQ(APP_NOME_SHOW, VersionText(info, "FileDescription"));
        EXPECT_EQ(ORBEL_VERSION_INSTALL, VersionText(info, "FileVersion"));
        EXPECT_EQ(ORBEL_VERSION_INSTALL, VersionText(info, "ProductVersion"));
        EXPECT_EQ(ShippedName(d), VersionText(info, "OriginalFilename"));
        // What the installation report, the error report and the window titles show.
        EXPECT_STREQ(shown, rot_GetFileVersion(path.c_str()));
    }
}

// Windows 7, 8, 8.1 and 10 / 11, as the manifest lists them.
const GUID SUPPORTED_OS[] = {
    {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},
    {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},
    {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},
    {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},
};

TEST_F(VersionResourceTest, ProgramsRunAsTheirCallerOnWindows7To11WithTheVersion6CommonControls)
{
    for (const Deliverable &d : DELIVERABLES) {
        // Libraries carry no program manifest, so only the programs are read.
        if (!d.program)
            continue;
        SCOPED_TRACE(d.deliverable);
        const std::string path = WinePath(d.built);
        // The manifest's text: resource 1 of type RT_MANIFEST.
        HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, module) << GetLastError();
        std::string text;
        // A program without that resource leaves text empty, and the assertion after FreeLibrary
        // reports it.
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
        if (found) {
            const char *data = static_cast<const char *>(LockResource(LoadResource(module, found)));
            if (data)
                text.assign(data, SizeofResource(module, found));
        }
        // The module is freed before the assertions so a failing check does not leave it loaded.
        FreeLibrary(module);
        ASSERT_FALSE(text.empty()) << "no manifest";
        EXPECT_NE(std::string::npos, text.find("level=\"asInvoker\"")) << text;
        EXPECT_NE(std::string::npos, text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"")) << text;

        // The activation context Windows makes of it when the program starts.
        ACTCTXA request;
        memset(&request, 0, sizeof request);
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = path.c_str();
        request.lpResourceName = MAKEINTRESOURCEA(1);
        // Building the context from the same resource checks that Windows parses the manifest, not
        // just that its text holds the wanted strings.
        HANDLE context = CreateActCtxA(&request);
        ASSERT_NE(INVALID_HANDLE_VALUE, context) << "the manifest does not parse: " << GetLastError();
        ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level;
        memset(&level, 0, sizeof level);
        SIZE_T got = 0;
        EXPECT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, &got));
        EXPECT_EQ(ACTCTX_RUN_LEVEL_AS_INVOKER, level.RunLevel);
        EXPECT_EQ(0u, level.UiAccess);
        // The compatibility list: its count, then one element per system, each starting with the
        // system's GUID (the element's size differs between versions of the platform).
        std::vector<BYTE> compatibility(1024);
        // The 1024-byte buffer is taken to hold the count and all four elements; got receives the
        // bytes written and bounds the search below.
        EXPECT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, compatibility.data(),
                                 compatibility.size(), &got));
        ReleaseActCtx(context);
        DWORD count = 0;
        // memcpy reads the leading count without assuming the buffer's alignment.
        memcpy(&count, compatibility.data(), sizeof count);
        EXPECT_EQ(4u, count);
        for (const GUID &os : SUPPORTED_OS) {
            bool listed = false;
            // The search steps in 4-byte units and ignores element layout, since only the GUID's
            // position at each element's start is relied on.
            for (size_t at = 0; at + sizeof os <= got && !listed; at += 4)
                listed = memcmp(compatibility.data() + at, &os, sizeof os) == 0;
            EXPECT_TRUE(listed) << std::hex << os.Data1;
        }
    }
}

} // namespace
