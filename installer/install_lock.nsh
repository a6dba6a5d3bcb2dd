; While an update swaps files, the updater holds <folder>\.qorvel-update.lock open without sharing.
; The setup and the uninstaller wait for it (up to 30 s) and then hold the file themselves, so that no
; update starts while they work.

!define QORVEL_LOCK_FILE ".qorvel-update.lock"
Var InstallLock

!macro QorvelInstallLockFunctions prefix
  Function ${prefix}TakeInstallFolder
    Push $0
    CreateDirectory "$INSTDIR"
    StrCpy $0 0
    ${Do}
      ClearErrors
      FileOpen $InstallLock "$INSTDIR\${QORVEL_LOCK_FILE}" a
      ${IfNot} ${Errors}
        ${Break}
      ${EndIf}
      ${If} $0 == 0
        !insertmacro QorvelLog "正在等待更新程序完成对 $INSTDIR 的更新..."
      ${ElseIf} $0 >= 60
        !insertmacro QorvelFail ${QORVEL_EXIT_UPDATE_RUNNING} \
          "更新程序正在更新 $INSTDIR 中的文件，30 秒内未完成。请等更新结束后再运行本程序。"
      ${EndIf}
      IntOp $0 $0 + 1
      Sleep 500
    ${Loop}
    Pop $0
  FunctionEnd

  Function ${prefix}ReleaseInstallFolder
    FileClose $InstallLock
    Delete "$INSTDIR\${QORVEL_LOCK_FILE}"
  FunctionEnd
!macroend
!insertmacro QorvelInstallLockFunctions ""
!insertmacro QorvelInstallLockFunctions "un."
