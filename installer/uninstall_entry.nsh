; The Apps & features entry of the per-user install.

!define QORVEL_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qorvel-office"

; Takes the size of the installed files in KB from the stack.
Function WriteUninstallEntry
  Exch $0
  WriteRegStr HKCU "${QORVEL_UNINSTALL_KEY}" "DisplayName" "${QORVEL_PRODUCT_NAME}"
  ; As the assistant shows and reports its version.
  WriteRegStr HKCU "${QORVEL_UNINSTALL_KEY}" "DisplayVersion" "${QORVEL_VERSION}"
  WriteRegStr HKCU "${QORVEL_UNINSTALL_KEY}" "Publisher" "${QORVEL_COMPANY_NAME}"
  WriteRegStr HKCU "${QORVEL_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${QORVEL_ASSISTANT_EXE}"
  WriteRegStr HKCU "${QORVEL_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${QORVEL_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${QORVEL_UNINSTALLER_EXE}"'
  WriteRegStr HKCU "${QORVEL_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${QORVEL_UNINSTALLER_EXE}" /S'
  WriteRegDWORD HKCU "${QORVEL_UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${QORVEL_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${QORVEL_UNINSTALL_KEY}" "NoRepair" 1
  Pop $0
FunctionEnd
