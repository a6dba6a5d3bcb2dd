# Sourced by the scripts: a Wine prefix of the project's own, quiet and deterministic, and a virtual
# display when there is none. Functions: wine_up, wine_down, display_up, display_down.

QORVEL_ROOT=${QORVEL_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${WINEPREFIX:-$QORVEL_ROOT/build/wineprefix}
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine writes Windows file names to the disk in the locale's character set: under a locale without
# UTF-8 (a bare CI environment), Chinese and other non-ASCII names can't be made at all.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then
  export LC_ALL=C.UTF-8
fi

# Starts the prefix's server and services once, detached from our standard streams so that nothing
# waits on a pipe they inherited.
wine_up() {
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  # Without a window manager, destroying windows and tray icons stalls for seconds unless Wine
  # manages no windows itself.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
  link_chinese_font
  wineserver -p </dev/null >/dev/null 2>&1 &
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

# Wine's UI fonts have no Chinese glyphs and do not fall back to other fonts by themselves: link
# them to WenQuanYi Micro Hei (fonts-wqy-microhei) so that menus and windows show their texts. Dialogs
# that ask for 宋体 (SimSun), as the setup's Chinese pages do, get it in its place.
# Once per prefix; the marker keeps later starts from paying for more Wine processes.
link_chinese_font() {
  local marker=$WINEPREFIX/.qorvel-font-links-2
  [ -e "$marker" ] && return 0
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
  local face
  for face in 'Tahoma' 'MS Shell Dlg' 'MS Shell Dlg 2' 'Microsoft Sans Serif' 'Segoe UI'; do
    wine reg add "$key" /v "$face" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f \
      </dev/null >/dev/null 2>&1 || return 1
  done
  for face in '宋体' 'SimSun'; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d 'WenQuanYi Micro Hei' /f \
      </dev/null >/dev/null 2>&1 || return 1
  done
  touch "$marker"
}

wine_down() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}

# Starts Xvfb on a free display unless one is set already.
QORVEL_XVFB_PID=
display_up() {
  [ -n "${DISPLAY:-}" ] && return 0
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
  QORVEL_XVFB_PID=$!
  local display
  read -r -t 10 display <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$display" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$display"
}

display_down() {
  [ -n "$QORVEL_XVFB_PID" ] && kill "$QORVEL_XVFB_PID" 2>/dev/null
  QORVEL_XVFB_PID=
  true
}
true
