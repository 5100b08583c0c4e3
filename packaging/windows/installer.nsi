; The NSIS installer of the Windows shell: per user, without administrator rights,
; into the user's local application data. make-installers.sh defines
;   VERSION       the shell's semantic version (1.0.9, 1.1.0-rc.1)
;   VERSION_QUAD  its four numbers for the version resource (1.0.9.0)
;   STAGE         the folder with vontaro-desktop.exe (stamped "nsis") and its loader
;   HELPER        install-helper.dll (install_helper.cpp)
;   ICON          icons/icon.ico
;   OUTFILE       the installer to write
;
; By hand: a welcome page, the progress and a finish page that can start the shell,
; in Chinese. Command line, as the shell's update starts it:
;   /S            silent: no window, no question
;   /P            passive: the progress only, no question
;   /R            start the installed shell when done
;   /UPDATE       an update of an installed shell (no notice about the runtime)
;   /ARGS ...     the rest of the line: the shell's own arguments, passed on by /R
Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
Target amd64-unicode

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
${StrStr}

!define PRODUCT "Vontaro"
!define IDENTIFIER "com.vontaro.kestrin.desktop"
!define PROGRAM "vontaro-desktop.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An install over an earlier one goes where that one is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "LegalCopyright" "© 2026 ${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_when_passive
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_when_passive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Var restart     ; /R given
Var passive     ; /P given
Var update      ; /UPDATE given
Var shell_args  ; what follows /ARGS, as it was written

; Splits the command line at the first " /ARGS": the installer's own switches before
; it, the shell's arguments after it (kept as written, quotes and all, for /R).
Function read_command_line
  ${GetParameters} $0
  StrCpy $0 " $0 "
  ${StrStr} $1 $0 " /ARGS "
  StrLen $2 $1
  StrCpy $3 $0 -$2
  ${If} $1 == ""
    StrCpy $3 $0
  ${EndIf}
  StrCpy $shell_args $1 "" 7
  StrCpy $shell_args $shell_args -1
  StrCpy $3 "$3 "
  ${StrStr} $4 $3 " /R "
  ${If} $4 != ""
    StrCpy $restart 1
  ${EndIf}
  ${StrStr} $4 $3 " /P "
  ${If} $4 != ""
    StrCpy $passive 1
  ${EndIf}
  ${StrStr} $4 $3 " /UPDATE "
  ${If} $4 != ""
    StrCpy $update 1
  ${EndIf}
FunctionEnd

Function skip_when_passive
  ${If} $passive == 1
    Abort
  ${EndIf}
FunctionEnd

; A failed install: the error level says why. The updating shell has just ended for
; this install, so /R starts the installed shell again (the old version, where
; nothing was replaced) rather than leaving the user without it.
!macro FAIL level text
  SetErrorLevel ${level}
  DetailPrint "${text}"
  ${If} $restart == 1
  ${AndIf} ${FileExists} "$INSTDIR\${PROGRAM}"
    Exec '"$INSTDIR\${PROGRAM}" $shell_args'
  ${EndIf}
  Abort
!macroend

; Waits for every running copy of the installed shell to end: an update starts the
; installer just before the old shell ends, and a running program cannot be replaced.
; By hand the user is asked to close it.
!macro WAIT_FOR_SHELL
  ${If} ${Silent}
  ${OrIf} $passive == 1
    StrCpy $1 0
  ${Else}
    StrCpy $1 1
  ${EndIf}
  System::Call 'install-helper::kwb_wait_for_end(w "$INSTDIR\${PROGRAM}", i r1, i 60000) i .r0'
  ${If} $0 != 0
    !insertmacro FAIL 3 "${PRODUCT} 仍在运行，无法继续。"
  ${EndIf}
!macroend

; The helper stays loaded for the installer's life, so the System plug-in finds it
; by its module name.
!macro LOAD_HELPER
  InitPluginsDir
  File "/oname=$PLUGINSDIR\install-helper.dll" "${HELPER}"
  System::Call 'kernel32::LoadLibraryW(w "$PLUGINSDIR\install-helper.dll") p .r0'
!macroend

Function .onInit
  Call read_command_line
  ${If} $passive == 1
    SetAutoClose true
  ${EndIf}
  !insertmacro LOAD_HELPER
FunctionEnd

Section "Install"
  SetShellVarContext current
  !insertmacro WAIT_FOR_SHELL
  ${IfNot} ${Silent}
  ${AndIf} $passive != 1
  ${AndIf} $update != 1
    System::Call 'install-helper::kwb_webview2_notice(p $HWNDPARENT)'
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  ClearErrors
  File "${STAGE}\${PROGRAM}"
  File "${STAGE}\WebView2Loader.dll"
  ; A file that could still not be replaced (held by another program) fails the
  ; install rather than leaving the old program in place behind a success.
  ${If} ${Errors}
    !insertmacro FAIL 4 "无法替换 ${PRODUCT} 的文件。"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $restart == 1
    Exec '"$INSTDIR\${PROGRAM}" $shell_args'
  ${EndIf}
SectionEnd

Function un.onInit
  !insertmacro LOAD_HELPER
FunctionEnd

; The profile (the webview's data under the identifier) is the user's and stays.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro WAIT_FOR_SHELL
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
