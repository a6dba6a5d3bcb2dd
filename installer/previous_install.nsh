; An existing install, found through its Apps & features entry: its folder becomes the default one, and
; an older setup does not silently replace a newer release.

Var PreviousVersion

Function FindPreviousInstall
  Push $0
  ReadRegStr $PreviousVersion HKCU "${QORVEL_UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $0 HKCU "${QORVEL_UNINSTALL_KEY}" "InstallLocation"
  ; /D= on the command line has set the folder already.
  ${If} $INSTDIR == ""
    ${If} $0 != ""
      StrCpy $INSTDIR $0
    ${Else}
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${QORVEL_PRODUCT_NAME}"
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

; "v0.2.0-rc1" -> "0.2.0": the numbers that VersionCompare understands.
Function NumericVersion
  Exch $0
  Push $1
  Push $2
  StrCpy $1 $0 1
  ${If} $1 == "v"
  ${OrIf} $1 == "V"
    StrCpy $0 $0 "" 1
  ${EndIf}
  StrCpy $2 0
  ${Do}
    StrCpy $1 $0 1 $2
    ${If} $1 == ""
    ${OrIf} $1 == "-"
    ${OrIf} $1 == "+"
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $0 $0 $2
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function RefuseOlderOverNewer
  ${If} $PreviousVersion == ""
    Return
  ${EndIf}
  Push $0
  Push $PreviousVersion
  Call NumericVersion
  Pop $0
  ${VersionCompare} $0 "${QORVEL_VERSION_NUMBERS}" $0
  ${If} $0 == 1
    MessageBox MB_YESNO|MB_ICONEXCLAMATION \
      "已安装较新的版本 $PreviousVersion。确定要用较旧的版本 ${QORVEL_VERSION} 替换它吗？" /SD IDNO IDYES replace
    !insertmacro QorvelQuit ${QORVEL_EXIT_NEWER_INSTALLED} \
      "已安装较新的版本 $PreviousVersion，未安装较旧的版本 ${QORVEL_VERSION}。"
    replace:
    !insertmacro QorvelLog "用版本 ${QORVEL_VERSION} 替换较新的版本 $PreviousVersion"
  ${EndIf}
  Pop $0
FunctionEnd
