#!/usr/bin/env bash
# The updater's download (WinHTTP under Wine, through downloadUpdate) against a bare synchronous WinHTTP
# loop (bare_winhttp.cpp) and curl, all fetching the same 200 MB file from nginx on 127.0.0.1 in the
# same run. Each tool runs RUNS times (default 3), alternating; the medians of the transfer times and the
# ratios to both yardsticks are printed (the one to the bare loop is ours, the rest is Wine's WinHTTP),
# and the download's peak memory for the 200 MB file beside that for a 2 MB one, which shows whether
# memory stays flat. A measurement, not a test. Run it inside the private network namespace:
#
#   isolated bash bench/download/run.sh [Windows build folder]     (default: build/windows)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
runs=${RUNS:-3}
cd "$root"

if ! command -v nginx >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx-light </dev/null >/dev/null
fi
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target download_bench bare_winhttp >/dev/null
bench=$build/bench/download/download_bench.exe
bare=$build/bench/download/bare_winhttp.exe

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
source scripts/wine-env.sh
work=$(mktemp -d /tmp/qorvel-download-bench.XXXXXX)
chmod 755 "$work"
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  wine_down
  rm -rf "$work"
}
trap cleanup EXIT
wine_up

# Random bytes: nothing on the way can make them smaller.
mkdir -p "$work/www" "$work/wine" "$work/bare" "$work/curl"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/www/release.zip"
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/www/small.zip"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
daemon off;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/small.zip" && break; sleep 0.1; done

winedir=$(winepath -w "$work/wine")
wine_download() { wine "$bench" "http://127.0.0.1:$port/$1" "$winedir" </dev/null 2>&1 | tr -d '\r'; }
barefile=$(winepath -w "$work/bare/update.zip")
bare_download() { wine "$bare" 127.0.0.1 "$port" "/$1" "$barefile" </dev/null 2>&1 | tr -d '\r'; }
curl_download() { curl -sS -o "$work/curl/update.zip" -w '%{time_total}' "http://127.0.0.1:$port/$1"; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

wine_download small.zip >/dev/null  # warms the prefix and the page cache
bare_download small.zip >/dev/null
curl_download release.zip >/dev/null
wine_times=() bare_times=() curl_times=() curl_rss=()
for run in $(seq "$runs"); do
  line=$(wine_download release.zip)
  echo "downloadUpdate run $run: $line"
  cmp -s "$work/www/release.zip" "$work/wine/update.zip" || { echo "downloaded file differs" >&2; exit 1; }
  wine_times+=("$(field seconds <<<"$line")")
  bare_line=$(bare_download release.zip)
  echo "bare WinHTTP run $run: $bare_line"
  cmp -s "$work/www/release.zip" "$work/bare/update.zip" || { echo "bare loop's file differs" >&2; exit 1; }
  bare_times+=("$(field seconds <<<"$bare_line")")
  large_memory=$(field peak_private_kib <<<"$line")
  large_ws=$(field peak_working_set_kib <<<"$line")
  out=$( { /usr/bin/time -f 'rss=%M' curl -sS -o "$work/curl/update.zip" -w 'seconds=%{time_total}\n' \
           "http://127.0.0.1:$port/release.zip"; } 2>&1)
  echo "curl run $run: $(tr '\n' ' ' <<<"$out")"
  curl_times+=("$(field seconds <<<"$out")")
  curl_rss+=("$(field rss <<<"$out")")
done
small=$(wine_download small.zip)

wine_median=$(printf '%s\n' "${wine_times[@]}" | median)
bare_median=$(printf '%s\n' "${bare_times[@]}" | median)
curl_median=$(printf '%s\n' "${curl_times[@]}" | median)
echo
echo "median seconds for 200 MiB: downloadUpdate $wine_median, bare WinHTTP $bare_median, curl $curl_median"
awk -v w="$wine_median" -v b="$bare_median" -v c="$curl_median" \
  'BEGIN { printf "ratio downloadUpdate / bare WinHTTP: %.2f, downloadUpdate / curl: %.2f\n", w / b, w / c }'
echo "downloadUpdate peak private memory: 200 MiB file $large_memory KiB, 2 MiB file $(field peak_private_kib <<<"$small") KiB"
echo "downloadUpdate peak working set:    200 MiB file $large_ws KiB, 2 MiB file $(field peak_working_set_kib <<<"$small") KiB"
echo "curl peak resident memory: $(printf '%s\n' "${curl_rss[@]}" | median) KiB"
