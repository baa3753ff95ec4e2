; Per-user installer of MURN ORBENT. Built by the Windows build tree:
;   makensis -DVERSION=1.0.2 -DEXE=<MURN.exe> -DSRCDIR=<source tree> -DOUTFILE=<setup.exe> murn.nsi
;
; No administrator rights: the program goes to %LOCALAPPDATA%\Programs\MURN, the shortcuts to the
; user's Start menu and desktop, the uninstall entry to HKEY_CURRENT_USER. The removal is done by
; the program itself ("MURN.exe --uninstall"); it reads install.json, which this installer leaves
; in the program's data directory, to find the folder and the shortcuts.
;
; /S installs silently and does not start the program; /D=<folder> (last argument) picks another
; folder. Only a folder named "MURN" is removed by the uninstaller together with the program.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION
  !error "pass -DVERSION=x.y.z"
!endif
!ifndef EXE
  !error "pass -DEXE=<path of MURN.exe>"
!endif
!ifndef OUTFILE
  !define OUTFILE "MURN-Setup-${VERSION}.exe"
!endif

!define PRODUCT "MURN ORBENT"
!define PUBLISHER "MURN"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MURN"
!define LINK_NAME "MURN ORBENT.lnk"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define REPAIR_VALUE "MURN ORBENT"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\MURN"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!ifdef SRCDIR
  !if /FileExists "${SRCDIR}/src/resources/murn.ico"
    !define MUI_ICON "${SRCDIR}/src/resources/murn.ico"
  !endif
!endif

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\MURN.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить ${PRODUCT}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "Russian"

; JSON string body for $0: backslash and double quote escaped, everything outside printable ASCII
; written as \uXXXX (UTF-16 units, as NSIS holds them), so the file is plain ASCII and therefore
; valid UTF-8 whatever the user's code page. Result in $0; $1-$5 are clobbered.
Function JsonEscape
  StrCpy $1 $0
  StrCpy $0 ""
  StrLen $2 $1
  StrCpy $3 0
  ${While} $3 < $2
    StrCpy $4 $1 1 $3
    ${If} $4 == "\"
      StrCpy $0 "$0\\"
    ${ElseIf} $4 == '"'
      StrCpy $0 '$0\"'
    ${Else}
      ; The character's code: copy it into a small UTF-16 buffer and read the unit back.
      System::Call "*(&w2 '$4')p.r5"
      System::Call "*$5(&i2.r4)"
      System::Free $5
      IntOp $4 $4 & 0xFFFF
      ${If} $4 < 0x20
      ${OrIf} $4 > 0x7E
        IntFmt $4 "\u%04x" $4
        StrCpy $0 "$0$4"
      ${Else}
        StrCpy $4 $1 1 $3
        StrCpy $0 "$0$4"
      ${EndIf}
    ${EndIf}
    IntOp $3 $3 + 1
  ${EndWhile}
FunctionEnd

Section "MURN ORBENT" SecMain
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=MURN.exe" "${EXE}"

  CreateShortcut "$SMPROGRAMS\${LINK_NAME}" "$INSTDIR\MURN.exe" "" "$INSTDIR\MURN.exe" 0
  CreateShortcut "$DESKTOP\${LINK_NAME}" "$INSTDIR\MURN.exe" "" "$INSTDIR\MURN.exe" 0

  ; What the uninstaller reads: the folder and the shortcuts.
  CreateDirectory "$LOCALAPPDATA\MURN"
  StrCpy $0 "$INSTDIR"
  Call JsonEscape
  StrCpy $6 $0
  StrCpy $0 "$SMPROGRAMS\${LINK_NAME}"
  Call JsonEscape
  StrCpy $7 $0
  StrCpy $0 "$DESKTOP\${LINK_NAME}"
  Call JsonEscape
  StrCpy $8 $0
  ClearErrors
  FileOpen $9 "$LOCALAPPDATA\MURN\install.json" w
  ${If} ${Errors}
    DetailPrint "Не удалось записать $LOCALAPPDATA\MURN\install.json"
  ${Else}
    FileWrite $9 '{"dir":"$6","shortcuts":["$7","$8"]}'
    FileClose $9
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\MURN.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\MURN.exe" --uninstall'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; A logon repair of the system proxy left by a run that lost its power or its folder: the
  ; program just installed does it now (gives the user's proxy values back, removes the value).
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${REPAIR_VALUE}"
  ${IfNot} ${Errors}
    ExecWait '"$INSTDIR\MURN.exe" --restore-proxy'
    DeleteRegValue HKCU "${RUN_KEY}" "${REPAIR_VALUE}"
  ${EndIf}
SectionEnd
