#!/usr/bin/env bash
# Measures the local service under load with wrk, beside nginx serving the same 4 KiB file as a
# static file: POST /backup/download of a 4 KiB backup, POST /backup/write of 4 KiB, keep-alive, 64
# connections; then the same downloads while one client uploads a 40 MB backup over and over. The
# service runs as in the assistant: on one loop, its slow routes on their threads apart. The downloads
# and nginx take turns over several rounds, as one run's figures swing with where the scheduler puts
# wrk's threads; the medians and their ratio close the report. Builds its own Release tree without
# sanitizers. A measurement, not a test: it prints wrk's figures and fails only when something can't
# run.
#
#   bash bench/localhttp/run.sh [seconds per run, default 10] [rounds, default 3]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
duration=${1:-10}
rounds=${2:-3}
build=$root/build/localhttp-bench
connections=64
threads=2

bash "$root/scripts/install-deps.sh"
if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wrk nginx-light </dev/null >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVEL_SANITIZE=OFF \
  -DQORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target localhttp_serve -j2 >/dev/null

work=$(mktemp -d /tmp/qorvel-localhttp-bench.XXXXXX)
# nginx reads the file as an unprivileged worker.
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# One 4 KiB backup, the same bytes for both servers.
mkdir -p "$work/data/doc/t1" "$work/static" "$work/service"
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
data = '{"text":"' + "x" * (4096 - 11) + '"}'
assert len(data.encode()) == 4096
for path in (work + "/data/doc/t1/t1.json", work + "/static/t1.json"):
    open(path, "w").write(data)
open(work + "/download.lua", "w").write(
    'wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n'
    'wrk.body = \'{"task_id":"t1","type":"doc"}\'\n')
body = json.dumps({"task_id": "w1", "type": "doc", "data": data})
big = json.dumps({"task_id": "big", "type": "doc",
                  "data": ('{"段落":"a \\"quoted\\" line\\n","n":12345}\n' * 1100000)[:40 * 1024 * 1024]})
open(work + "/big.json", "w").write(big)
open(work + "/write.lua", "w").write(
    'wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n'
    'wrk.body = [==[' + body + ']==]\n')
PY

# The service logs every request to its file in the working folder, as the assistant does.
(cd "$work/service" && exec "$build/tests/localhttp/localhttp_serve" --data-dir "$work/data" --log-file \
  >"$work/service.out" 2>/dev/null) &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$work/service.out" 2>/dev/null && break; sleep 0.1; done
service_port=$(sed -n 's/^listening on //p' "$work/service.out")
[ -n "$service_port" ] || { echo "the service did not start" >&2; exit 1; }

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  types { application/json json; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/static;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
sleep 0.5

run() {
  local title=$1
  shift
  echo "== $title"
  wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$@"
  echo
}

# wrk's requests per second and its 99th percentile in milliseconds, as "RATE P99".
rate_and_p99() {
  wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$@" | awk '
    function ms(text) {
      if (text ~ /us$/) return substr(text, 1, length(text) - 2) / 1000
      if (text ~ /ms$/) return substr(text, 1, length(text) - 2) + 0
      return substr(text, 1, length(text) - 1) * 1000
    }
    $1 == "99%" { p99 = ms($2) }
    $1 == "Requests/sec:" { rate = $2 }
    END { printf "%.0f %.2f\n", rate, p99 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "wrk: $threads threads, $connections keep-alive connections, ${duration} s per run, $(nproc) cores"
echo
echo "== 4 KiB downloads: local service POST /backup/download, nginx GET of the same file, in turns"
: >"$work/rounds"
for round in $(seq "$rounds"); do
  read -r service_rate service_p99 < <(rate_and_p99 -s "$work/download.lua" \
    "http://127.0.0.1:$service_port/backup/download")
  read -r nginx_rate nginx_p99 < <(rate_and_p99 "http://127.0.0.1:$nginx_port/t1.json")
  echo "$service_rate $service_p99 $nginx_rate $nginx_p99" >>"$work/rounds"
  printf 'round %d: service %6d req/s, p99 %6.2f ms | nginx %6d req/s, p99 %6.2f ms | ratio %.2f\n' \
    "$round" "$service_rate" "$service_p99" "$nginx_rate" "$nginx_p99" \
    "$(awk -v a="$service_rate" -v b="$nginx_rate" 'BEGIN { print a / b }')"
done
column_median() { awk -v c="$1" '{ print $c }' "$work/rounds" | median; }
service_rate=$(column_median 1)
nginx_rate=$(column_median 3)
printf 'median:  service %6d req/s, p99 %6.2f ms | nginx %6d req/s, p99 %6.2f ms | ratio %.2f\n\n' \
  "$service_rate" "$(column_median 2)" "$nginx_rate" "$(column_median 4)" \
  "$(awk -v a="$service_rate" -v b="$nginx_rate" 'BEGIN { print a / b }')"

run "local service: POST /backup/write (4 KiB data)" -s "$work/write.lua" \
  "http://127.0.0.1:$service_port/backup/write"

# One client uploads a 40 MB backup again and again on a connection of its own while wrk measures.
python3 - "$service_port" "$work/big.json" "$work/uploads" <<'PY' &
import http.client, sys, time
port, body_path, count_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
body = open(body_path, "rb").read()
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
uploads = 0
while True:
    connection.request("POST", "/backup/write", body, {"Content-Type": "application/json"})
    answer = connection.getresponse().read()
    assert answer == b"ok", answer
    uploads += 1
    open(count_path, "w").write(str(uploads))
PY
uploader=$!
pids+=("$uploader")
for _ in $(seq 300); do [ -s "$work/uploads" ] && break; sleep 0.1; done
run "local service: POST /backup/download (4 KiB backup) while a 40 MB backup is uploaded in a loop" \
  -s "$work/download.lua" "http://127.0.0.1:$service_port/backup/download"
kill "$uploader" 2>/dev/null || true
echo "40 MB uploads completed: $(cat "$work/uploads" 2>/dev/null || echo 0)"

# The written backup must be whole after the load.
cmp <(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["data"], end="")' <(sed -n 's/^wrk.body = \[==\[\(.*\)\]==\]$/\1/p' "$work/write.lua")) \
  "$work/data/doc/w1/w1.json" && echo "the written backup is whole"
