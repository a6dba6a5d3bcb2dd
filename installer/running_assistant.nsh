; Ending and starting the assistant. The assistant itself knows how to find and end the instances that
; run from a folder: `--end-running "<folder>"` exits with 0 when none ran, 10 when it ended one or more,
; anything else when it failed.

Var AssistantWasRunning
Var AssistantStarted

!define QORVEL_END_NONE 0
!define QORVEL_END_ENDED 10

; Runs `program --end-running "$INSTDIR"`; sets AssistantWasRunning, or ends the run when it failed.
!macro QorvelEndRunning program
  ClearErrors
  ExecWait '"${program}" --end-running "$INSTDIR"' $0
  ${If} ${Errors}
    StrCpy $0 "未启动"
  ${EndIf}
  ${If} $0 == ${QORVEL_END_ENDED}
    StrCpy $AssistantWasRunning 1
    !insertmacro QorvelLog "已结束正在运行的 ${QORVEL_PRODUCT_NAME}"
  ${ElseIf} $0 != ${QORVEL_END_NONE}
    !insertmacro QorvelFail ${QORVEL_EXIT_ASSISTANT_NOT_ENDED} \
      "无法结束正在运行的 ${QORVEL_PRODUCT_NAME} ($0)。请从托盘菜单选择“退出”后再运行本程序。"
  ${EndIf}
!macroend

; The new program does the ending, so an older installed one need not know how; it runs from the
; plug-ins folder, which is deleted when the setup ends.
Function EndRunningAssistant
  StrCpy $AssistantWasRunning 0
  ${IfNot} ${FileExists} "$INSTDIR\${QORVEL_ASSISTANT_EXE}"
    Return
  ${EndIf}
  Push $0
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${QORVEL_FILES_DIR}\${QORVEL_ASSISTANT_EXE}"
  !insertmacro QorvelEndRunning "$PLUGINSDIR\${QORVEL_ASSISTANT_EXE}"
  Pop $0
FunctionEnd

Function un.EndRunningAssistant
  StrCpy $AssistantWasRunning 0
  ${IfNot} ${FileExists} "$INSTDIR\${QORVEL_ASSISTANT_EXE}"
    Return
  ${EndIf}
  Push $0
  SetOutPath "$TEMP"
  !insertmacro QorvelEndRunning "$INSTDIR\${QORVEL_ASSISTANT_EXE}"
  Pop $0
FunctionEnd

; Started from the install folder, its working folder, where it keeps its log.
Function StartAssistant
  ${If} $AssistantStarted == 1
    Return
  ${EndIf}
  SetOutPath "$INSTDIR"
  ClearErrors
  Exec '"$INSTDIR\${QORVEL_ASSISTANT_EXE}"'
  ${If} ${Errors}
    !insertmacro QorvelLog "无法启动 $INSTDIR\${QORVEL_ASSISTANT_EXE}"
  ${Else}
    StrCpy $AssistantStarted 1
    !insertmacro QorvelLog "已启动 ${QORVEL_PRODUCT_NAME}"
  ${EndIf}
FunctionEnd

Function StartAssistantFromFinishPage
  Call StartAssistant
FunctionEnd
