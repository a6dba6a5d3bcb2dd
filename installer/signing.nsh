; The setup and the uninstaller it carries are signed like the programs when the build has signing
; settings: QORVEL_SIGN_SCRIPT is a CMake script that signs the file FILE in place.
!ifdef QORVEL_SIGN_SCRIPT
  !uninstfinalize '"${QORVEL_CMAKE}" "-DFILE=%1" -DNAME=qorvel-office-uninstall -P "${QORVEL_SIGN_SCRIPT}"' = 0
  !finalize '"${QORVEL_CMAKE}" "-DFILE=%1" -DNAME=qorvel-office-setup -P "${QORVEL_SIGN_SCRIPT}"' = 0
!endif
