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
;   4 the providers could not be registered (the installation is undone),
;   3010 installed, but a file in use is replaced only at the next restart.
; The uninstaller ends with 0, or 3010 when a file in use goes only at the next restart.
;
; Installing over an earlier installation (an upgrade): every file already there is renamed
; aside first ("<name>.<n>.old" next to it). A program or a library in use can be renamed but
; not overwritten: whoever uses it keeps its mapping, and the new file is there for everyone
; else at once. The old copies are deleted at the end, or at the next restart when still in use.
; A file that cannot even be renamed gets the new content under "<name>.<n>.new", moved in its
; place at the next restart. When the providers cannot be registered, the earlier files are put
; back and the earlier desktop program registers them again; the user's certificates, settings
; and token copies are never touched by an upgrade. What happened is printed in the details and
; recorded in the Add/Remove Programs key (64-bit view on x64):
;   ReinicioPendente  REG_DWORD  1 when a file is replaced only at the next restart, else 0
;   ArquivosEmUso     REG_SZ     the old copies left aside because they were in use, "|" after
;                                each (deleted at the next restart), empty when none
; Leftover ".old" and ".new" copies of earlier upgrades are deleted at the next installation.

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
!define CSP_KEY "SOFTWARE\Microsoft\Cryptography\Defaults\Provider\${MAKER} Base Cryptographic Provider - ${APP_NOME_CLIENTE}"
!define MAKER_KEY "SOFTWARE\${MAKER}"
!define CONFIG_KEY "${MAKER_KEY}\${APP_NOME}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${MAKER} ${APP_NOME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "${APP_NOME} Update"
!define UNINSTALLER "Desinstalar.exe"

!define EXIT_NO_ADMIN 2
!define EXIT_FILE 3
!define EXIT_PROVIDER 4
!define EXIT_REBOOT 3010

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

Var Silencioso        ; "1" when started with /SILENT (the updater's call) or /S
Var Atualizacao       ; "1" when files of an earlier installation were found (an upgrade)
Var AtualizadorAtivo  ; "1" when an updater was running and was asked to end
Var VersaoAnterior    ; VersionInstall of the earlier installation
Var RegistroExecutado ; "1" once the desktop program was run to register the providers
Var ReinicioNecessario ; "1" when a file is replaced only at the next restart
Var EmUso             ; the old copies left aside because they were in use, "|" after each
Var Destino           ; PreparaArquivo's results: the name to write, the old copy renamed aside
Var Aside             ;   ("-" when there was none), the temporary name of a replacement
Var Temporario        ;   waiting for the next restart ("" when none)

; The files an installation writes, per folder: OP is inserted with ARG, a slot name, the folder,
; the file name and the build's file (empty for the uninstaller, which the installer writes).
!macro Programas OP ARG
  !insertmacro ${OP} "${ARG}" desktop "$INSTDIR" "NRKeyDesktop.exe" "${DESKTOP_EXE}"
  !insertmacro ${OP} "${ARG}" update "$INSTDIR" "NRKeyUpdate.exe" "${UPDATE_EXE}"
  !insertmacro ${OP} "${ARG}" desinstalador "$INSTDIR" "${UNINSTALLER}" ""
!macroend
!macro Bibliotecas OP ARG
  !insertmacro ${OP} "${ARG}" csp "$SYSDIR" "${CSP_FILE}" "${CSP_DLL}"
  !insertmacro ${OP} "${ARG}" ksp "$SYSDIR" "${KSP_FILE}" "${KSP_DLL}"
  !if "${ARCH}" == "x64"
    !insertmacro ${OP} "${ARG}" csp32 "$WINDIR\SysWOW64" "${CSP_FILE}" "${CSP_DLL_32}"
    !insertmacro ${OP} "${ARG}" ksp32 "$WINDIR\SysWOW64" "${KSP_FILE}" "${KSP_DLL_32}"
  !endif
!macroend
!macro ParaCadaArquivo OP ARG
  !insertmacro Programas ${OP} "${ARG}"
  !insertmacro Bibliotecas ${OP} "${ARG}"
!macroend

; Per file of an installation: its old copy renamed aside ("-" when the file was new, empty while
; untouched) and the temporary name of a replacement waiting for the next restart.
!macro DeclaraArquivo ARG SLOT DIR NAME SOURCE
  Var Anterior_${SLOT}
  Var Pendente_${SLOT}
!macroend
!insertmacro ParaCadaArquivo DeclaraArquivo ""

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
; opened for writing once it has (up to 5 s). A program that cannot be opened for writing
; before is running: $AtualizadorAtivo tells whether one was asked to end.
!macro EncerraAtualizador
  StrCpy $AtualizadorAtivo 0
  ${If} ${FileExists} "$INSTDIR\NRKeyUpdate.exe"
    ClearErrors
    FileOpen $R8 "$INSTDIR\NRKeyUpdate.exe" a
    ${If} ${Errors}
      StrCpy $AtualizadorAtivo 1
    ${Else}
      FileClose $R8
    ${EndIf}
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

; The first free name "<file>.<n>.<suffix>" next to a file.
; Stack: the file, then the suffix on top -> the name.
!macro NomeLivre UN
Function ${UN}NomeLivre
  Exch $1
  Exch
  Exch $0
  Push $2
  StrCpy $2 1
  ${While} ${FileExists} "$0.$2.$1"
    IntOp $2 $2 + 1
  ${EndWhile}
  StrCpy $0 "$0.$2.$1"
  Pop $2
  Exch
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro NomeLivre ""
!insertmacro NomeLivre "un."

; Deletes a file. One in use is renamed aside first and deleted at the next restart, so that a
; file installed later under its name is not deleted with it. Stack: the file.
!macro RemoveArquivo UN
Function ${UN}RemoveArquivo
  Exch $0
  Push $1
  ClearErrors
  Delete "$0"
  ${If} ${Errors}
  ${AndIf} ${FileExists} "$0"
    Push "$0"
    Push "old"
    Call ${UN}NomeLivre
    Pop $1
    ClearErrors
    Rename "$0" "$1"
    ${If} ${Errors}
      StrCpy $1 "$0"
    ${EndIf}
    Delete /REBOOTOK "$1"
    DetailPrint "$0 está em uso: será apagado no próximo reinício"
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro RemoveArquivo ""
!insertmacro RemoveArquivo "un."

; Deletes what earlier upgrades left next to a file: old copies (at the next restart when still
; in use and REBOOTOK is "/REBOOTOK") and replacements that never reached their place (this
; installation supersedes them). Stack: the folder, then the file name on top.
!macro LimpaSobras UN REBOOTOK
Function ${UN}LimpaSobras
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  FindFirst $2 $3 "$0\$1.*.old"
  ${DoWhile} $3 != ""
    Delete ${REBOOTOK} "$0\$3"
    FindNext $2 $3
  ${Loop}
  FindClose $2
  FindFirst $2 $3 "$0\$1.*.new"
  ${DoWhile} $3 != ""
    Delete "$0\$3"
    FindNext $2 $3
  ${Loop}
  FindClose $2
  Pop $3
  Pop $2
  Pop $0
  Pop $1
FunctionEnd
!macroend
!insertmacro LimpaSobras "" ""
!insertmacro LimpaSobras "un." "/REBOOTOK"

!macro Sobras UN SLOT DIR NAME SOURCE
  Push "${DIR}"
  Push "${NAME}"
  Call ${UN}LimpaSobras
!macroend
!macro RemoveUm UN SLOT DIR NAME SOURCE
  Push "${DIR}\${NAME}"
  Call ${UN}RemoveArquivo
  !insertmacro Sobras "${UN}" ${SLOT} "${DIR}" "${NAME}" "${SOURCE}"
!macroend

; Removes what an installation writes; used by the uninstaller and to undo a failed first
; installation.
!macro RemoveInstalacao UN
Function ${UN}RemoveInstalacao
  !insertmacro VisaoNativa
  !insertmacro ParaCadaArquivo RemoveUm "${UN}"
  DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  !insertmacro VisaoConfig
  DeleteRegValue HKLM "${CONFIG_KEY}" "VersionInstall"
  SetOutPath "$TEMP" ; the installation folder cannot go while it is the current one
  RMDir /REBOOTOK "$INSTDIR"
  RMDir "$INSTDIR\.."
FunctionEnd
!macroend
!insertmacro RemoveInstalacao ""
!insertmacro RemoveInstalacao "un."

; Makes room for a new file $Destino. An existing one is renamed aside ($Aside, "<name>.<n>.old");
; when even that fails, $Destino becomes a temporary name ($Temporario, "<name>.<n>.new") that
; replaces the file at the next restart. $Aside is "-" when there was no file.
Function PreparaArquivo
  StrCpy $Aside "-"
  StrCpy $Temporario ""
  ${If} ${FileExists} "$Destino"
    StrCpy $Atualizacao 1
    Push "$Destino"
    Push "old"
    Call NomeLivre
    Pop $Aside
    ClearErrors
    Rename "$Destino" "$Aside"
    ${If} ${Errors}
      StrCpy $Aside ""
      Push "$Destino"
      Push "new"
      Call NomeLivre
      Pop $Temporario
      StrCpy $Destino "$Temporario"
    ${EndIf}
  ${EndIf}
FunctionEnd

; A file that cannot be written ends the installation with its own code.
!macro Grava ARG SLOT DIR NAME SOURCE
  StrCpy $Destino "${DIR}\${NAME}"
  Call PreparaArquivo
  StrCpy $Anterior_${SLOT} "$Aside"
  StrCpy $Pendente_${SLOT} "$Temporario"
  ClearErrors
  !if "${SOURCE}" == ""
    WriteUninstaller "$Destino"
  !else
    File "/oname=$Destino" "${SOURCE}"
  !endif
  ${If} ${Errors}
    DetailPrint "Falha ao gravar ${DIR}\${NAME}"
    Call Desfaz
    MessageBox MB_ICONSTOP|MB_OK "Falha ao gravar o arquivo ${DIR}\${NAME}." /SD IDOK
    SetErrorLevel ${EXIT_FILE}
    Quit
  ${EndIf}
!macroend

; After a successful installation: a replacement waiting under a temporary name is moved in
; place at the next restart; an old copy renamed aside is deleted, at the next restart when it
; is still in use.
!macro Conclui ARG SLOT DIR NAME SOURCE
  ${If} $Pendente_${SLOT} != ""
    Rename /REBOOTOK "$Pendente_${SLOT}" "${DIR}\${NAME}"
    StrCpy $ReinicioNecessario 1
    DetailPrint "${DIR}\${NAME} está em uso: a nova versão entra no próximo reinício"
  ${ElseIf} $Anterior_${SLOT} != "-"
    ClearErrors
    Delete "$Anterior_${SLOT}"
    ${If} ${Errors}
      Delete /REBOOTOK "$Anterior_${SLOT}"
      StrCpy $EmUso "$EmUso$Anterior_${SLOT}|"
      DetailPrint "${DIR}\${NAME} estava em uso: a nova versão já vale para quem o abrir; a anterior fica em $Anterior_${SLOT} até o próximo reinício"
    ${EndIf}
  ${EndIf}
!macroend

; After a failed upgrade: every file written goes and its old copy comes back.
!macro Restaura ARG SLOT DIR NAME SOURCE
  ${If} $Pendente_${SLOT} != ""
    Delete "$Pendente_${SLOT}"
  ${ElseIf} $Anterior_${SLOT} != ""
    Push "${DIR}\${NAME}"
    Call RemoveArquivo
    ${If} $Anterior_${SLOT} != "-"
      Rename "$Anterior_${SLOT}" "${DIR}\${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

; Undoes a failed installation. An upgrade gets the earlier installation back: its files, its
; VersionInstall, its providers' registration (by its own desktop program) and its running
; updater; the user's certificates and settings stay as they are. A first installation is
; removed, with the providers' registration when it ran.
Function Desfaz
  ${If} $Atualizacao == 1
    DetailPrint "Restaurando a instalação anterior"
    !insertmacro VisaoNativa
    !insertmacro ParaCadaArquivo Restaura ""
    !insertmacro VisaoConfig
    ${If} $VersaoAnterior != ""
      WriteRegStr HKLM "${CONFIG_KEY}" "VersionInstall" "$VersaoAnterior"
    ${Else}
      DeleteRegValue HKLM "${CONFIG_KEY}" "VersionInstall"
    ${EndIf}
    ${If} $RegistroExecutado == 1
    ${AndIf} ${FileExists} "$INSTDIR\NRKeyDesktop.exe"
      ClearErrors
      ExecWait '"$INSTDIR\NRKeyDesktop.exe" INSTALL_PROVIDER' $1
      ${If} ${Errors}
      ${OrIf} $1 != 0
        DetailPrint "A instalação anterior não registrou os provedores (código $1)"
      ${EndIf}
    ${EndIf}
    ${If} $AtualizadorAtivo == 1
      Exec '"$INSTDIR\NRKeyUpdate.exe" SILENT'
    ${EndIf}
  ${Else}
    ${If} $RegistroExecutado == 1
      ExecWait '"$INSTDIR\NRKeyDesktop.exe" UNINSTALL_PROVIDER'
    ${EndIf}
    Call RemoveInstalacao
  ${EndIf}
FunctionEnd

Section "Instalar"
  SetOverwrite on
  !insertmacro EncerraAtualizador

  !insertmacro VisaoConfig
  ReadRegStr $VersaoAnterior HKLM "${CONFIG_KEY}" "VersionInstall"
  !insertmacro VisaoNativa
  !insertmacro ParaCadaArquivo Sobras ""

  SetOutPath "$INSTDIR"
  !insertmacro Programas Grava ""
  !insertmacro VisaoConfig
  ; The programs read their settings from the 32-bit view.
  WriteRegStr HKLM "${CONFIG_KEY}" "VersionInstall" "${VERSION}"
  !ifdef PUBLISHER
    ; The publisher whose signature the updater requires on the installers it downloads: the
    ; thumbprint of the certificate that signed this one.
    WriteRegStr HKLM "${CONFIG_KEY}" "UPD_PublisherThumbprint" "${PUBLISHER}"
  !endif

  !insertmacro VisaoNativa
  !insertmacro Bibliotecas Grava ""

  ; The desktop program registers both providers; it ends non-zero when that failed. It runs
  ; outside the installation folder, which a failure removes (a console it opened may outlive it).
  DetailPrint "Registrando os provedores"
  SetOutPath "$TEMP"
  StrCpy $RegistroExecutado 1
  StrCpy $R0 "$INSTDIR\NRKeyDesktop.exe"
  ${If} $Pendente_desktop != ""
    StrCpy $R0 "$Pendente_desktop" ; the new program, still under its temporary name
  ${EndIf}
  ClearErrors
  ExecWait '"$R0" INSTALL_PROVIDER' $0
  ${If} ${Errors}
  ${OrIf} $0 != 0
    DetailPrint "Falha ao registrar os provedores (código $0)"
    Call Desfaz
    ${If} $Atualizacao == 1
      MessageBox MB_ICONSTOP|MB_OK "Falha ao registrar os provedores do ${APP_NOME} (código $0). A versão anterior foi mantida." /SD IDOK
    ${Else}
      MessageBox MB_ICONSTOP|MB_OK "Falha ao registrar os provedores do ${APP_NOME} (código $0). A instalação foi desfeita." /SD IDOK
    ${EndIf}
    SetErrorLevel ${EXIT_PROVIDER}
    Quit
  ${EndIf}

  !insertmacro ParaCadaArquivo Conclui ""

  ; The updater runs in every user's session: the machine-wide Run entry starts it at logon.
  WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\NRKeyUpdate.exe" SILENT'

  ; Add/Remove Programs, with what this installation left for the next restart.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NOME} ${APP_NOME_CLIENTE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\NRKeyDesktop.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "ReinicioPendente" $ReinicioNecessario
  WriteRegStr HKLM "${UNINSTALL_KEY}" "ArquivosEmUso" "$EmUso"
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

  ; Only a replacement waiting for the next restart asks for one (old copies deleted then do not).
  ${If} $ReinicioNecessario == 1
    SetRebootFlag true
    DetailPrint "Reinicie o computador para concluir a instalação"
    ${If} $Silencioso == "1"
      SetErrorLevel ${EXIT_REBOOT}
    ${Else}
      MessageBox MB_ICONQUESTION|MB_YESNO "Um arquivo do ${APP_NOME} estava em uso e será substituído quando o computador for reiniciado. Reiniciar agora?" /SD IDNO IDNO +2
      Reboot
    ${EndIf}
  ${Else}
    SetRebootFlag false
    ${If} $EmUso != ""
    ${AndIf} $Silencioso != "1"
      MessageBox MB_ICONINFORMATION|MB_OK "O ${APP_NOME} foi atualizado. Os programas que já usavam a versão anterior continuam com ela até serem fechados." /SD IDOK
    ${EndIf}
  ${EndIf}
SectionEnd

Function un.onInit
  !if "${ARCH}" == "x64"
    SetRegView 64
  !endif
  !insertmacro ExigeAdministrador ${EXIT_NO_ADMIN}
FunctionEnd

; Removes everything of ours, also when a file, the desktop program or an entry is already
; missing: the files (old copies included), the providers' registration and with it the
; certificates the desktop program installed (its result is not trusted: the CSP keys are
; deleted here too, in both views), the entries, the edition's settings in both views and the
; current user's settings and token copies.
; The updater's download folder of the user who uninstalls (its local application data,
; "Arvo\Orbel\Atualizacao"): the installers and set-aside copies in it, then each folder when it
; is empty. Nothing is followed through a link: when a level is a reparse point (a junction the
; user could have put there, pointing anywhere), that level and those under it are left alone.
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
!macro PastaSemLink PATH
  System::Call 'kernel32::GetFileAttributesW(w "${PATH}") i .r0'
  ${If} $0 != -1
    IntOp $0 $0 & ${FILE_ATTRIBUTE_REPARSE_POINT}
    ${If} $0 != 0
      DetailPrint "Pasta ligada a outro lugar, mantida: ${PATH}"
      Return
    ${EndIf}
  ${EndIf}
!macroend
Function un.RemovePastaAtualizacao
  SetShellVarContext current
  !insertmacro PastaSemLink "$LOCALAPPDATA\${MAKER}"
  !insertmacro PastaSemLink "$LOCALAPPDATA\${MAKER}\${APP_NOME}"
  !insertmacro PastaSemLink "$LOCALAPPDATA\${MAKER}\${APP_NOME}\Atualizacao"
  Delete "$LOCALAPPDATA\${MAKER}\${APP_NOME}\Atualizacao\*.exe"
  Delete "$LOCALAPPDATA\${MAKER}\${APP_NOME}\Atualizacao\*.old"
  RMDir "$LOCALAPPDATA\${MAKER}\${APP_NOME}\Atualizacao"
  RMDir "$LOCALAPPDATA\${MAKER}\${APP_NOME}"
  RMDir "$LOCALAPPDATA\${MAKER}"
FunctionEnd

Section "Uninstall"
  !insertmacro EncerraAtualizador
  ${If} ${FileExists} "$INSTDIR\NRKeyDesktop.exe"
    ExecWait '"$INSTDIR\NRKeyDesktop.exe" UNINSTALL_PROVIDER'
  ${EndIf}
  Call un.RemoveInstalacao
  Call un.RemovePastaAtualizacao
  !if "${ARCH}" == "x64"
    SetRegView 64
    DeleteRegKey HKLM "${CSP_KEY}"
    DeleteRegKey HKLM "${CONFIG_KEY}"
    DeleteRegKey /ifempty HKLM "${MAKER_KEY}"
    DeleteRegKey HKCU "${CONFIG_KEY}"
    DeleteRegKey /ifempty HKCU "${MAKER_KEY}"
  !endif
  SetRegView 32
  DeleteRegKey HKLM "${CSP_KEY}"
  DeleteRegKey HKLM "${CONFIG_KEY}"
  DeleteRegKey /ifempty HKLM "${MAKER_KEY}"
  DeleteRegKey HKCU "${CONFIG_KEY}"
  DeleteRegKey /ifempty HKCU "${MAKER_KEY}"
  ${If} ${RebootFlag}
    SetErrorLevel ${EXIT_REBOOT}
  ${EndIf}
SectionEnd
