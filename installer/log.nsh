; The run's record: every line goes to the details list and to %TEMP%\qorvel-office-setup.log
; (UTF-16 LE, appended), where a silent run's reason for a non-zero exit code is found.

!define QORVEL_LOG_FILE "$TEMP\qorvel-office-setup.log"

!macro QorvelLog text
  Push "${text}"
  !ifdef __UNINSTALL__
    Call un.QorvelWriteLog
  !else
    Call QorvelWriteLog
  !endif
!macroend

!macro QorvelLogStart text
  !insertmacro QorvelLog "---- ${text}"
!macroend

; Logs `text` and ends the run with `code`.
!macro QorvelQuit code text
  !insertmacro QorvelLog "${text}"
  SetErrorLevel ${code}
  Quit
!macroend

; The same, telling the user first (unless silent).
!macro QorvelFail code text
  MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
  !insertmacro QorvelQuit ${code} "${text}"
!macroend

!macro QorvelLogFunction prefix
  Function ${prefix}QorvelWriteLog
    Exch $0
    Push $1
    Push $2
    DetailPrint "$0"
    ClearErrors
    FileOpen $1 "${QORVEL_LOG_FILE}" a
    ${IfNot} ${Errors}
      FileSeek $1 0 END $2
      ${If} $2 == 0
        FileWriteWord $1 0xFEFF
      ${EndIf}
      FileWriteUTF16LE $1 "$0$\r$\n"
      FileClose $1
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro QorvelLogFunction ""
!insertmacro QorvelLogFunction "un."
