; The Windows installer: the programs' folder (scripts/windows-build.sh lays it out) for
; the user alone or for every user of the machine, a Start-menu entry, "Open with" for WAV
; files, and an uninstaller that takes away everything the installer and the programs
; put on the machine.
;
;   makensis -DVERSION=1.0.2 -DAPP_DIR=build-win/Vandrel -DFILES=files.nsh
;            -DUNFILES=unfiles.nsh -DOUT=Vandrel-1.0.2-setup.exe vandrel.nsi
;
; Silent: Vandrel-1.0.2-setup.exe /S [/AllUsers | /CurrentUser] [/D=C:\Program Files\Vandrel]
; (/D last, unquoted, as NSIS wants it); the uninstaller: uninstall.exe /S.

Unicode true
Target amd64-unicode  ; a 64-bit installer for 64-bit programs (and Wine without its 32-bit half)
SetCompressor /SOLID lzma

!define APP "Vandrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define APP_KEY "Software\${APP}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${APP_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${APP_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallDir"
!include MultiUser.nsh
!include MUI2.nsh

Name "${APP} ${VERSION}"
OutFile "${OUT}"
BrandingText "${APP} ${VERSION}"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "FileDescription" "${APP} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "The Vandrel developers"
VIAddVersionKey "LegalCopyright" "The Vandrel developers"

!insertmacro MUI_PAGE_LICENSE "${APP_DIR}\licenses\README.txt"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
  ; A folder given with /D (set before this runs) wins over the install mode's default.
  StrCpy $0 "$INSTDIR"
  !insertmacro MULTIUSER_INIT
  StrCmp $0 "" +2
  StrCpy $INSTDIR "$0"
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The Start menu (the user's or everyone's, as the install mode says).
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\vandrel.exe" "" "$INSTDIR\vandrel.exe" 0

  ; "Open with" for WAV files: the program by its name, and WAV's list of programs.
  WriteRegStr SHCTX "Software\Classes\Applications\vandrel.exe" "FriendlyAppName" "${APP}"
  WriteRegStr SHCTX "Software\Classes\Applications\vandrel.exe\SupportedTypes" ".wav" ""
  WriteRegStr SHCTX "Software\Classes\Applications\vandrel.exe\shell\open\command" "" \
    '"$INSTDIR\vandrel.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\.wav\OpenWithList\vandrel.exe" "" ""

  WriteRegStr SHCTX "${APP_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr SHCTX "${APP_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "The Vandrel developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vandrel.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" \
    '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The installed files by name, never the folder as a whole: a folder chosen by hand
  ; may hold other files.
  !include "${UNFILES}"
  ; What the programs write beside themselves: settings, logs, and qaac with the Apple
  ; runtime files that Setup copied.
  Delete "$INSTDIR\vandrel.ini"
  Delete "$INSTDIR\vandrel.log"
  Delete "$INSTDIR\vandrel.log.1"
  Delete "$INSTDIR\vandrel-*.log"
  Delete "$INSTDIR\vandrel-*.log.1"
  RMDir /r "$INSTDIR\qaac"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; And in the user's own folders, where they go when the program's folder is not writable.
  RMDir /r "$LOCALAPPDATA\vandrel"

  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegKey SHCTX "Software\Classes\Applications\vandrel.exe"
  DeleteRegKey SHCTX "Software\Classes\.wav\OpenWithList\vandrel.exe"  ; WAV's own key stays
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegKey SHCTX "${APP_KEY}"
SectionEnd
