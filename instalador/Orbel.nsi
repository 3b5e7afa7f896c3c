; Installer of the programs and the two provider libraries of one edition, for one architecture.
; Built by CMake (instalador/CMakeLists.txt), which passes:
;   ARCH      x64 or x86
;   MAKER, APP_NOME, APP_NOME_CLIENTE, VERSION   the edition's names and the installed version
;   DESKTOP_EXE, UPDATE_EXE, CSP_DLL, KSP_DLL    the build's programs and provider libraries
;   CSP_DLL_32, KSP_DLL_32                       (x64 only) the 32-bit libraries for SysWOW64
;   OUTFILE                                      the installer to write
;
; Command line: /S or /SILENT install with no window; the exit code tells the outcome:
;   0 installed, 1 cancelled, 2 no administrative rights, 3 a file could not be written,
;   4 the providers could not be registered (the installation is undone).

Unicode true
!if "${ARCH}" == "x64"
  Target amd64-unicode
!else
  Target x86-unicode
!endif

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define CSP_FILE "${MAKER}_NRCSP_${APP_NOME_CLIENTE}.dll"
!define KSP_FILE "${MAKER}_NRKSP_${APP_NOME_CLIENTE}.dll"
!define CONFIG_KEY "SOFTWARE\${MAKER}\${APP_NOME}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${MAKER} ${APP_NOME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "${APP_NOME} Update"
!define UNINSTALLER "Desinstalar.exe"

!define EXIT_NO_ADMIN 2
!define EXIT_FILE 3
!define EXIT_PROVIDER 4

Name "${APP_NOME} ${APP_NOME_CLIENTE}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
ManifestSupportedOS all
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUnInstDetails show
!if "${ARCH}" == "x64"
  InstallDir "$PROGRAMFILES64\${MAKER}\${APP_NOME}"
!else
  InstallDir "$PROGRAMFILES\${MAKER}\${APP_NOME}"
!endif

VIProductVersion "${VERSION_NUMERIC}"
VIAddVersionKey "ProductName" "${APP_NOME} ${APP_NOME_CLIENTE}"
VIAddVersionKey "CompanyName" "${MAKER}"
VIAddVersionKey "FileDescription" "${APP_NOME} ${APP_NOME_CLIENTE} instalador"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${MAKER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Silencioso ; "1" when started with /SILENT (the updater's call) or /S

; The registry views and file-system redirection of the native system.
!macro VisaoNativa
  !if "${ARCH}" == "x64"
    SetRegView 64
    ${DisableX64FSRedirection}
  !endif
!macroend
!macro VisaoConfig
  SetRegView 32
  !if "${ARCH}" == "x64"
    ${EnableX64FSRedirection}
  !endif
!macroend

; Stops a running updater so that its program can be replaced or removed. The copy started here
; only passes the command on: the running one ends a moment later, and its program can be
; opened for writing once it has (up to 5 s).
!macro EncerraAtualizador
  ${If} ${FileExists} "$INSTDIR\NRKeyUpdate.exe"
    ExecWait '"$INSTDIR\NRKeyUpdate.exe" UNINSTALL'
    StrCpy $R9 0
    ${Do}
      ClearErrors
      FileOpen $R8 "$INSTDIR\NRKeyUpdate.exe" a
      ${IfNot} ${Errors}
        FileClose $R8
        ${Break}
      ${EndIf}
      IntOp $R9 $R9 + 1
      ${If} $R9 >= 20
        DetailPrint "O atualizador ainda está em execução"
        ${Break}
      ${EndIf}
      Sleep 250
    ${Loop}
  ${EndIf}
!macroend

; Refuses to run without administrative rights: the files go to system folders and the
; providers are registered for the whole machine.
!macro ExigeAdministrador EXITCODE
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP|MB_OK "A instalação do ${APP_NOME} precisa ser executada por um administrador." /SD IDOK
    SetErrorLevel ${EXITCODE}
    Quit
  ${EndIf}
!macroend

Function .onInit
  StrCpy $Silencioso "0"
  ${If} ${Silent}
    StrCpy $Silencioso "1"
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
    StrCpy $Silencioso "1"
  ${EndIf}
  !if "${ARCH}" == "x64"
    ${IfNot} ${RunningX64}
      MessageBox MB_ICONSTOP|MB_OK "Este instalador é para o Windows de 64 bits." /SD IDOK
      SetErrorLevel ${EXIT_NO_ADMIN}
      Quit
    ${EndIf}
    SetRegView 64
  !endif
  !insertmacro ExigeAdministrador ${EXIT_NO_ADMIN}
FunctionEnd

; Removes what an installation writes; used by the uninstaller and to undo a failed installation.
!macro RemoveInstalacao UN
Function ${UN}RemoveInstalacao
  !insertmacro VisaoNativa
  Delete "$SYSDIR\${CSP_FILE}"
  Delete "$SYSDIR\${KSP_FILE}"
  !if "${ARCH}" == "x64"
    Delete "$WINDIR\SysWOW64\${CSP_FILE}"
    Delete "$WINDIR\SysWOW64\${KSP_FILE}"
  !endif
  DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  !insertmacro VisaoConfig
  DeleteRegValue HKLM "${CONFIG_KEY}" "VersionInstall"
  Delete "$INSTDIR\NRKeyDesktop.exe"
  Delete "$INSTDIR\NRKeyUpdate.exe"
  Delete "$INSTDIR\${UNINSTALLER}"
  SetOutPath "$TEMP" ; the installation folder cannot go while it is the current one
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
FunctionEnd
!macroend
!insertmacro RemoveInstalacao ""
!insertmacro RemoveInstalacao "un."

; A file that cannot be written ends the installation with its own code.
!macro Grava TARGETNAME SOURCE
  ClearErrors
  File "/oname=${TARGETNAME}" "${SOURCE}"
  ${If} ${Errors}
    DetailPrint "Falha ao gravar ${TARGETNAME}"
    Call RemoveInstalacao
    MessageBox MB_ICONSTOP|MB_OK "Falha ao gravar o arquivo ${TARGETNAME}." /SD IDOK
    SetErrorLevel ${EXIT_FILE}
    Quit
  ${EndIf}
!macroend

Section "Instalar"
  SetOverwrite on
  !insertmacro EncerraAtualizador

  !insertmacro VisaoConfig
  SetOutPath "$INSTDIR"
  !insertmacro Grava "$INSTDIR\NRKeyDesktop.exe" "${DESKTOP_EXE}"
  !insertmacro Grava "$INSTDIR\NRKeyUpdate.exe" "${UPDATE_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; The programs read their settings from the 32-bit view.
  WriteRegStr HKLM "${CONFIG_KEY}" "VersionInstall" "${VERSION}"
  !ifdef PUBLISHER
    ; The publisher whose signature the updater requires on the installers it downloads: the
    ; thumbprint of the certificate that signed this one.
    WriteRegStr HKLM "${CONFIG_KEY}" "UPD_PublisherThumbprint" "${PUBLISHER}"
  !endif

  !insertmacro VisaoNativa
  !insertmacro Grava "$SYSDIR\${CSP_FILE}" "${CSP_DLL}"
  !insertmacro Grava "$SYSDIR\${KSP_FILE}" "${KSP_DLL}"
  !if "${ARCH}" == "x64"
    !insertmacro Grava "$WINDIR\SysWOW64\${CSP_FILE}" "${CSP_DLL_32}"
    !insertmacro Grava "$WINDIR\SysWOW64\${KSP_FILE}" "${KSP_DLL_32}"
  !endif

  ; The desktop program registers both providers; it ends non-zero when that failed. It runs
  ; outside the installation folder, which a failure removes (a console it opened may outlive it).
  DetailPrint "Registrando os provedores"
  SetOutPath "$TEMP"
  ClearErrors
  ExecWait '"$INSTDIR\NRKeyDesktop.exe" INSTALL_PROVIDER' $0
  ${If} ${Errors}
  ${OrIf} $0 != 0
    DetailPrint "Falha ao registrar os provedores (código $0)"
    ExecWait '"$INSTDIR\NRKeyDesktop.exe" UNINSTALL_PROVIDER'
    Call RemoveInstalacao
    MessageBox MB_ICONSTOP|MB_OK "Falha ao registrar os provedores do ${APP_NOME} (código $0). A instalação foi desfeita." /SD IDOK
    SetErrorLevel ${EXIT_PROVIDER}
    Quit
  ${EndIf}

  ; The updater runs in every user's session: the machine-wide Run entry starts it at logon.
  WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\NRKeyUpdate.exe" SILENT'

  ; Add/Remove Programs.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NOME} ${APP_NOME_CLIENTE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\NRKeyDesktop.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  ${GetSize} "$SYSDIR" "/M=${MAKER}_NR?SP_${APP_NOME_CLIENTE}.dll /S=0K /G=0" $4 $2 $3
  IntOp $1 $1 + $4
  !if "${ARCH}" == "x64"
    ${GetSize} "$WINDIR\SysWOW64" "/M=${MAKER}_NR?SP_${APP_NOME_CLIENTE}.dll /S=0K /G=0" $4 $2 $3
    IntOp $1 $1 + $4
  !endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
  !insertmacro VisaoConfig

  ; The updater, for the user who installed: after an update it reports the new version.
  ${If} $Silencioso == "1"
    Exec '"$INSTDIR\NRKeyUpdate.exe" OPEN_SUCCESS'
  ${Else}
    Exec '"$INSTDIR\NRKeyUpdate.exe" SILENT'
  ${EndIf}
SectionEnd

Function un.onInit
  !if "${ARCH}" == "x64"
    SetRegView 64
  !endif
  !insertmacro ExigeAdministrador ${EXIT_NO_ADMIN}
FunctionEnd

Section "Uninstall"
  !insertmacro EncerraAtualizador
  ; Without the providers' registration the libraries are no longer loaded.
  ExecWait '"$INSTDIR\NRKeyDesktop.exe" UNINSTALL_PROVIDER'
  Call un.RemoveInstalacao
SectionEnd
