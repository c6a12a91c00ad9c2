; The per-user installer of the Windows application: no administrator rights, the program under
; %LOCALAPPDATA%\Programs\Halvorex\Slave, where the self-update can replace it; the trader's data
; (%APPDATA%\Halvorex\Slave: settings, mapping, history, logs) is never written here, and the
; uninstaller keeps it unless the trader asks for it to go.
;
; Built by scripts/windows-installer.sh:
;   makensis -DVERSION=1.2.3 -DBIN_DIR=<folder of mt5_slave.exe> -DOUT_FILE=<setup.exe>
;            -DICON=<mt5_slave.ico> [-DSIGN_COMMAND=<command; %1 is the file>] mt5_slave.nsi
;
; Command line of the installer, besides NSIS's own /S (silent) and /D=<folder> (last):
;   /DESKTOP=0|1     desktop shortcut (default 1)
;   /AUTOSTART=0|1   start with Windows, in the tray (default 0)
; The uninstaller's /S keeps the data folder.

; A 64-bit installer for a 64-bit program (it runs where the program can, and under a 64-bit-only Wine).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | BIN_DIR | OUT_FILE | ICON
  !error "VERSION, BIN_DIR, OUT_FILE and ICON must be defined (-D...)"
!endif

!define PRODUCT "Halvorex MT5 Copier SLAVE"
!define COMPANY "Halvorex"
!define EXE "mt5_slave.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvorexSlave"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Halvorex MT5 Copier SLAVE"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Halvorex\Slave"
; An update goes where the earlier install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${COMPANY}"

!ifdef SIGN_COMMAND
  ; The uninstaller is written by the installer at run time: it is signed here, as it is made.
  !uninstfinalize '${SIGN_COMMAND}'
  !finalize '${SIGN_COMMAND}'
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Setup installs ${PRODUCT} ${VERSION} for you alone: no administrator rights are needed, and the program can update itself.$\r$\n$\r$\nYour settings, ticket mapping and history stay where they are, in your data folder: installing over an earlier version keeps them.$\r$\n$\r$\nClose ${PRODUCT} before you go on. Click Next to continue."
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running copy holds its program file open: Windows refuses to open it for writing. Asks the
; trader to close it (every window and profile) until it is closed or the setup is cancelled;
; a silent setup gives up at once rather than leave a half-replaced program.
!macro WAIT_UNTIL_NOT_RUNNING un
Function ${un}WaitUntilNotRunning
  check:
  IfFileExists "$INSTDIR\${EXE}" 0 done
  ClearErrors
  FileOpen $0 "$INSTDIR\${EXE}" a
  IfErrors running
  FileClose $0
  Goto done
  running:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "${PRODUCT} is running. Close it (every window and profile, and any copy started with --headless), then press Retry." \
    /SD IDCANCEL IDRETRY check
  SetErrorLevel 3
  Quit
  done:
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_NOT_RUNNING ""
!insertmacro WAIT_UNTIL_NOT_RUNNING "un."

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call WaitUntilNotRunning
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}\${EXE}"
  File "${BIN_DIR}\termcheck.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Section /o "Start with Windows (in the tray)" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${EXE}" --minimized'
SectionEnd

; Choices an earlier install made and this one leaves out are undone: a reinstall that drops
; the desktop shortcut or the autostart removes them.
Section "-undo choices left out"
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${PRODUCT}.lnk"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
SectionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DESKTOP=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == "0"
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == "1"
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Call un.WaitUntilNotRunning
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\termcheck.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs\Halvorex"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The data folder holds the settings, the ticket mapping, the history and the logs: kept
  ; unless the trader says otherwise here. A silent uninstall keeps it.
  ${If} ${FileExists} "$APPDATA\Halvorex\Slave\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also delete your settings, ticket mapping, history and logs in $APPDATA\Halvorex\Slave?$\r$\n$\r$\nKeep them (No) to install again later and carry on where you left off." \
      /SD IDNO IDNO keep
    RMDir /r "$APPDATA\Halvorex\Slave"
    RMDir "$APPDATA\Halvorex"
    keep:
  ${EndIf}
SectionEnd
