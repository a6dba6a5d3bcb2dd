; The uninstaller: ends the assistant, has it undo its deployment (network share, trusted-catalog
; entries, start at login), then removes what the setup installed, the catalog folder, the programs'
; logs and update backup, the shortcut and the entry. The user's backups under
; %LOCALAPPDATA%\kiru-agent stay unless the user ticks the box on the first page (/PURGE when silent).

!define QORVEL_DATA_DIR "$LOCALAPPDATA\kiru-agent"
!define QORVEL_CLEANUP_DONE 0
!define QORVEL_CLEANUP_SHARE_LEFT 20

Var PurgeData
Var PurgeBox
Var UninstallExitCode

UninstPage custom un.OptionsPage un.ReadPurgeBox
!insertmacro MUI_UNPAGE_INSTFILES

Function un.onInit
  SetShellVarContext current
  !insertmacro QorvelLogStart "卸载 ${QORVEL_PRODUCT_NAME}"
  StrCpy $PurgeData 0
  Push $0
  Push $1
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    StrCpy $PurgeData 1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Function un.OptionsPage
  !insertmacro MUI_HEADER_TEXT "卸载 ${QORVEL_PRODUCT_NAME}" "从计算机中删除 ${QORVEL_PRODUCT_NAME}。"
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:卸载(&U)"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 48u \
    "将从以下文件夹删除 ${QORVEL_PRODUCT_NAME}：$\r$\n$INSTDIR$\r$\n$\r$\n网络共享、受信任加载项目录和开机启动也一并删除。WPS 中的加载项由 WPS 自己管理。"
  Pop $0
  ${NSD_CreateCheckbox} 0 60u 100% 12u "同时删除备份数据 ($LOCALAPPDATA\kiru-agent)"
  Pop $PurgeBox
  ${If} $PurgeData == 1
    ${NSD_Check} $PurgeBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.ReadPurgeBox
  ${NSD_GetState} $PurgeBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $PurgeData 1
  ${Else}
    StrCpy $PurgeData 0
  ${EndIf}
FunctionEnd

; The assistant undoes what it deployed; exit code 20: all but the network share, which needs an
; administrator.
Function un.UndoDeployment
  StrCpy $UninstallExitCode ${QORVEL_EXIT_DONE}
  ${IfNot} ${FileExists} "$INSTDIR\${QORVEL_ASSISTANT_EXE}"
    Return
  ${EndIf}
  Push $0
  ClearErrors
  ${If} ${Silent}
    ExecWait '"$INSTDIR\${QORVEL_ASSISTANT_EXE}" --uninstall-cleanup --no-prompt' $0
  ${Else}
    ExecWait '"$INSTDIR\${QORVEL_ASSISTANT_EXE}" --uninstall-cleanup' $0
  ${EndIf}
  ${If} ${Errors}
    StrCpy $0 "未启动"
  ${EndIf}
  ${If} $0 == ${QORVEL_CLEANUP_SHARE_LEFT}
    StrCpy $UninstallExitCode ${QORVEL_EXIT_SHARE_LEFT}
    !insertmacro QorvelLog "网络共享 publicShare 未删除。请以管理员身份运行命令 net share publicShare /delete 删除它。"
    MessageBox MB_OK|MB_ICONINFORMATION \
      "网络共享 publicShare 未删除。请以管理员身份运行命令$\r$\n$\r$\nnet share publicShare /delete$\r$\n$\r$\n删除它。" /SD IDOK
  ${ElseIf} $0 != ${QORVEL_CLEANUP_DONE}
    StrCpy $UninstallExitCode ${QORVEL_EXIT_CLEANUP_FAILED}
    !insertmacro QorvelLog "清理网络共享和注册表项失败 ($0)，继续删除程序文件。"
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "清理网络共享和注册表项失败 ($0)。将继续删除程序文件。" /SD IDOK
  ${EndIf}
  Pop $0
FunctionEnd

; A program that stays (still running, held by a scanner) is named in the log and the exit code.
!macro QorvelRemoveProgram name
  Delete "$INSTDIR\${name}"
  ${If} ${FileExists} "$INSTDIR\${name}"
    StrCpy $UninstallExitCode ${QORVEL_EXIT_FILE_NOT_WRITTEN}
    !insertmacro QorvelLog "无法删除 $INSTDIR\${name}"
  ${EndIf}
!macroend

Section "Uninstall"
  Call un.TakeInstallFolder
  Call un.EndRunningAssistant
  Call un.UndoDeployment

  SetOutPath "$TEMP"
  !insertmacro QorvelRemoveProgram "${QORVEL_ASSISTANT_EXE}"
  !insertmacro QorvelRemoveProgram "${QORVEL_UPDATER_EXE}"
  Delete "$INSTDIR\wps_server_id.txt"
  Delete "$INSTDIR\app_all_levels_zero*.log"
  Delete "$INSTDIR\app_updater.log"
  RMDir /r "$INSTDIR\share"
  RMDir /r "$INSTDIR\.qorvel-update-backup"
  Delete "${QORVEL_SHORTCUT}"
  DeleteRegKey HKCU "${QORVEL_UNINSTALL_KEY}"
  ${If} $PurgeData == 1
    RMDir /r "${QORVEL_DATA_DIR}"
    !insertmacro QorvelLog "已删除备份数据 ${QORVEL_DATA_DIR}"
  ${EndIf}
  Call un.ReleaseInstallFolder
  Delete "$INSTDIR\${QORVEL_UNINSTALLER_EXE}"
  RMDir "$INSTDIR"
  !insertmacro QorvelLog "已卸载 ${QORVEL_PRODUCT_NAME}"
  SetErrorLevel $UninstallExitCode
SectionEnd
