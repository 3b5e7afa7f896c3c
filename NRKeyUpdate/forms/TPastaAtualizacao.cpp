/*
 * Finds and secures the per-user folder that installers are downloaded into. DefaultPath builds
 * the folder's path below the user's local application data, in a form the ANSI functions can use.
 * Prepare creates the folder and any missing parents. It then opens the folder without following a
 * reparse point and accepts it only as a plain directory owned by the process's user or default
 * owner. If the folder already existed, Prepare sets its protected access list again. OwnedByUser
 * makes that owner check on an open handle, and TokenIdentity reads both identities from the
 * process token. Failures return false with a Portuguese message in *detail.
 */
#include "TPastaAtualizacao.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TPlatTrace.h"

namespace atualizador {

namespace {

// Below the user's local application data: the maker, the product, the folder.
const char MAKER_FOLDER[] = "Arvo";
const char UPDATE_FOLDER[] = "Atualizacao";

// The folder's descriptor: owned by the user; the user and SYSTEM have full control over it
// and over what it holds; the parent's entries are not inherited.
const char SDDL_PRIVATE_FOLDER[] = "O:%sD:P(A;OICI;FA;;;%s)(A;OICI;FA;;;SY)";

// The process token's user and default owner.
struct TokenIdentity {
    // Each union gives GetTokenInformation room for the structure plus the largest possible SID,
    // which the structure's pointer refers to inside the same buffer.
    union {
        TOKEN_USER user;
        char room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } user;
    union {
        TOKEN_OWNER owner;
        char room[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
    } owner;

    // Returns true only when both queries succeed; the token handle is closed in either case.
    bool Read()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;
        DWORD length = 0;
        const bool ok = GetTokenInformation(token, TokenUser, &user, sizeof user, &length) &&
                        GetTokenInformation(token, TokenOwner, &owner, sizeof owner, &length);
        CloseHandle(token);
        return ok;
    }
};

std::string FolderText(const std::string &folder)
{
    return "A pasta de atualização '" + folder + "'";
}

// Creates the folders above path that do not exist yet, with the descriptor they inherit.
void CreateParents(const std::wstring &path)
{
    // Past the drive ("C:\") or the server and share ("\\server\share\") of the path.
    size_t from = 0;
    // For a UNC path the scan starts after the share. For \\srv\share\a\b, from is 5 and then 11,
    // so the only parent tried is \\srv\share\a.
    if (path.compare(0, 2, L"\\\\") == 0) {
        from = path.find(L'\\', 2);
        from = from == std::wstring::npos ? path.size() : path.find(L'\\', from + 1);
    } else {
        from = path.find(L'\\');
    }
    // Stops before the last component, so only parents are created and the folder itself is left
    // to Prepare with its own descriptor. For C:\x\y\z, from is 2, and C:\x and then C:\x\y are
    // tried. A failed creation is ignored here; the open in Prepare catches it.
    for (size_t at = from == std::wstring::npos ? path.size() : path.find(L'\\', from + 1);
         at != std::wstring::npos && at < path.size(); at = path.find(L'\\', at + 1)) {
        const std::wstring parent = path.substr(0, at);
        if (GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES)
            CreateDirectoryW(parent.c_str(), nullptr);
    }
}

} // namespace

std::string TPastaAtualizacao::DefaultPath()
{
    TRACE_0();
    wchar_t local[MAX_PATH] = L"";
    // CSIDL_FLAG_CREATE lets the shell create a missing local data folder. An empty result gives
    // an empty path, which Prepare rejects.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, local)) ||
        !local[0]) {
        LOG_ERRO("Pasta de dados locais do usuário não encontrada\n");
        return std::string();
    }
    // The "A" functions of the rest of the program take the path: it must have an exact form
    // in the system's code page.
    BOOL lossy = FALSE;
    char narrow[MAX_PATH * 2] = "";
    // WC_NO_BEST_FIT_CHARS together with the lossy flag rejects a name whose characters would be
    // replaced by look-alikes, since the converted path would then name a different folder.
    const int len = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, local, -1, narrow, sizeof narrow, nullptr, &lossy);
    if (len <= 0 || lossy) {
        LOG_ERRO("Pasta de dados locais do usuário sem forma na página de código do sistema\n");
        return std::string();
    }
    std::string path = narrow;
    // Trailing backslashes are trimmed so that the join below leaves exactly one separator.
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    path += std::string("\\") + MAKER_FOLDER + "\\" + appEdition.APP_NOME + "\\" + UPDATE_FOLDER;
    TRACE_RET_STR(path.c_str());
    return path;
}

bool TPastaAtualizacao::Prepare(const std::string &folder, std::string *detail)
{
    TRACE_0("folder=[%s]", folder.c_str());
    std::string unused;
    // detail may be null; its messages then go to a local string that is discarded.
    if (!detail)
        detail = &unused;
    std::wstring wide;
    if (folder.empty() || !rot_AnsiToWide(folder.c_str(), &wide) || wide.empty()) {
        *detail = "A pasta de atualização não foi encontrada.";
        return TRACE_RET(false);
    }
    TokenIdentity identity;
    char *userSid = nullptr;
    if (!identity.Read() || !ConvertSidToStringSidA(identity.user.user.User.Sid, &userSid)) {
        LOG_ERRO("Falha ao ler o usuário do processo, GetLastError=[%s]\n", rot_GetLastErrorText());
        *detail = FolderText(folder) + " não pôde ser preparada (usuário do processo desconhecido).";
        return TRACE_RET(false);
    }
    char sddl[512];
    // Both %s slots take the user's SID string: one for the owner and one for the user's allow
    // entry.
    snprintf(sddl, sizeof sddl, SDDL_PRIVATE_FOLDER, userSid, userSid);
    LocalFree(userSid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        LOG_ERRO("Falha no ConvertStringSecurityDescriptorToSecurityDescriptorA, Descritor=[%s], GetLastError=[%s]\n",
                 sddl, rot_GetLastErrorText());
        *detail = FolderText(folder) + " não pôde ser preparada.";
        return TRACE_RET(false);
    }

    // Parents are made first, because CreateDirectoryW does not create intermediate folders.
    CreateParents(wide);
    SECURITY_ATTRIBUTES sa = {sizeof sa, descriptor, FALSE};
    // ERROR_ALREADY_EXISTS is expected; that folder is checked and secured again below. Other
    // failures are only logged, and the open that follows decides the outcome.
    const bool created = CreateDirectoryW(wide.c_str(), &sa) != FALSE;
    if (!created && GetLastError() != ERROR_ALREADY_EXISTS)
        LOG_ERRO("Falha ao criar a pasta de atualização, PathUpdate=[%s] GetLastError=[%s]\n", folder.c_str(),
                 rot_GetLastErrorText());

    // The folder as it is now, whoever made it: a link is not followed but looked at.
    bool ok = false;
    // WRITE_DAC lets SetSecurityInfo rewrite the access list on this same handle. Backup semantics
    // are needed to open a directory, and FILE_FLAG_OPEN_REPARSE_POINT opens a junction or link
    // itself so that its attribute shows below.
    HANDLE handle = CreateFileW(wide.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE) {
        LOG_ERRO("Falha ao abrir a pasta de atualização, PathUpdate=[%s] GetLastError=[%s]\n", folder.c_str(),
                 rot_GetLastErrorText());
        *detail = FolderText(folder) + " não pôde ser criada ou aberta.";
    } else if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
               (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        LOG_ERRO("PathUpdate=[%s] não é um diretório comum, Atributos=[0x%lX]\n", folder.c_str(),
                 (unsigned long)info.dwFileAttributes);
        *detail = FolderText(folder) + " não é um diretório comum e não será usada.";
    } else if (!OwnedByUser(handle)) {
        LOG_ERRO("PathUpdate=[%s] pertence a outro usuário\n", folder.c_str());
        *detail = FolderText(folder) + " pertence a outro usuário e não será usada.";
    } else if (created) {
        // A folder created by this call already carries the private descriptor, so nothing is
        // rewritten.
        ok = true;
    } else {
        // Found there: the access list is set again, since whoever made it may have allowed more.
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        DWORD error = ERROR_INVALID_SECURITY_DESCR;
        // The list is taken from the descriptor built above. If it is absent, the
        // invalid-descriptor error remains and the folder is refused. The protected flag blocks
        // inheritance from the parent, and the owner is left as already checked.
        if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present && dacl)
            error = SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr);
        if (error != ERROR_SUCCESS) {
            LOG_ERRO("Falha ao aplicar o descritor da pasta de atualização, PathUpdate=[%s] Erro=[%lu]\n", folder.c_str(),
                     (unsigned long)error);
            *detail = FolderText(folder) + " não pôde ser protegida.";
        } else {
            ok = true;
        }
    }
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    // The handle and the descriptor are released on every path that reaches this point.
    LocalFree(descriptor);
    return TRACE_RET(ok);
}

bool TPastaAtualizacao::OwnedByUser(HANDLE handle)
{
    TRACE_0();
    TokenIdentity identity;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Either the token's user or its default owner is accepted, because objects the process
    // creates receive the default owner, which can differ from the user.
    if (!identity.Read() || GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                            nullptr, &descriptor) != ERROR_SUCCESS)
        return TRACE_RET(false);
    const bool ours = owner && (EqualSid(owner, identity.user.user.User.Sid) || EqualSid(owner, identity.owner.owner.Owner));
    // owner points into descriptor, so it is compared before descriptor is freed.
    LocalFree(descriptor);
    return TRACE_RET(ours);
}

} // namespace atualizador
