; The setup program of the assistant: one per-user install of both programs with its Apps & features
; entry, Start menu shortcut and uninstaller. Built by cmake/Setup.cmake, which writes the build settings
; into the file named by QORVEL_SETUP_SETTINGS (version, names, the staged programs, the output file and
; the signing command).
;
; Silent use (exit codes in exit_codes.nsh):
;   qorvel-office-setup-<version>.exe /S [/D=<folder>]
;   uninstall.exe /S [/PURGE]

!include "${QORVEL_SETUP_SETTINGS}"

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

Name "${QORVEL_PRODUCT_NAME}"
OutFile "${QORVEL_SETUP_FILE}"
BrandingText "${QORVEL_PRODUCT_NAME} ${QORVEL_VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define QORVEL_ASSISTANT_EXE "qorvel-office-app.exe"
!define QORVEL_UPDATER_EXE "updater.exe"
!define QORVEL_UNINSTALLER_EXE "uninstall.exe"
!define QORVEL_SHORTCUT "$SMPROGRAMS\${QORVEL_PRODUCT_NAME}.lnk"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "nsDialogs.nsh"

!include "exit_codes.nsh"
!include "log.nsh"
!include "signing.nsh"
!include "version_info.nsh"
!include "install_lock.nsh"
!include "running_assistant.nsh"
!include "uninstall_entry.nsh"
!include "previous_install.nsh"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "运行 ${QORVEL_PRODUCT_NAME}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartAssistantFromFinishPage

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!include "uninstall.nsh"

!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetShellVarContext current
  !insertmacro QorvelLogStart "安装 ${QORVEL_PRODUCT_NAME} ${QORVEL_VERSION}"
  Call FindPreviousInstall
  Call RefuseOlderOverNewer
FunctionEnd

; A file the setup could not write (the user chose to ignore it, or a silent run) ends the install: a
; half-replaced install must not report success.
!macro QorvelInstallFile name
  ClearErrors
  File "${QORVEL_FILES_DIR}\${name}"
  ${If} ${Errors}
    !insertmacro QorvelFail ${QORVEL_EXIT_FILE_NOT_WRITTEN} "无法写入 $INSTDIR\${name}，安装未完成。"
  ${EndIf}
!macroend

Section "-Programs" ProgramsSection
  SetOverwrite on
  Call TakeInstallFolder
  Call EndRunningAssistant

  ; Only the setup's own files are replaced: the catalog folder, logs and anything else stay.
  SetOutPath "$INSTDIR"
  !insertmacro QorvelInstallFile "${QORVEL_ASSISTANT_EXE}"
  !insertmacro QorvelInstallFile "${QORVEL_UPDATER_EXE}"
  ClearErrors
  WriteUninstaller "$INSTDIR\${QORVEL_UNINSTALLER_EXE}"
  ${If} ${Errors}
    !insertmacro QorvelFail ${QORVEL_EXIT_FILE_NOT_WRITTEN} "无法写入 $INSTDIR\${QORVEL_UNINSTALLER_EXE}。"
  ${EndIf}
  CreateShortcut "${QORVEL_SHORTCUT}" "$INSTDIR\${QORVEL_ASSISTANT_EXE}" "" "$INSTDIR\${QORVEL_ASSISTANT_EXE}" 0
  SectionGetSize ${ProgramsSection} $0
  Push $0
  Call WriteUninstallEntry

  Call ReleaseInstallFolder
  !insertmacro QorvelLog "已安装到 $INSTDIR"

  ; A silent install, or an upgrade of an assistant that was running, starts it here; otherwise the
  ; finish page's check box does.
  ${If} ${Silent}
  ${OrIf} $AssistantWasRunning == 1
    Call StartAssistant
  ${EndIf}
SectionEnd
