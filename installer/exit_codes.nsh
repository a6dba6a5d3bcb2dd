; Exit codes of the setup and the uninstaller, for silent runs (README, "Install"). NSIS itself gives 1
; when the user cancels and 2 when the script aborts (a file that could not be written).
!define QORVEL_EXIT_DONE 0
; A file could not be written (setup) or removed (uninstaller); the log names it.
!define QORVEL_EXIT_FILE_NOT_WRITTEN 2
!define QORVEL_EXIT_NEWER_INSTALLED 3
!define QORVEL_EXIT_UPDATE_RUNNING 4
!define QORVEL_EXIT_ASSISTANT_NOT_ENDED 5
; The uninstaller removed everything but the network share, which needs an administrator.
!define QORVEL_EXIT_SHARE_LEFT 6
; The uninstaller could not undo the assistant's deployment (share, registry values); the files are gone.
!define QORVEL_EXIT_CLEANUP_FAILED 7
