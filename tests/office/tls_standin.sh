#!/usr/bin/env bash
# Runs the given Windows test program's TLS tests against a stand-in manifest host on 127.0.0.1 whose
# certificate is self-signed, made afresh for the run. Usage: tls_standin.sh PROGRAM PORT
set -euo pipefail
program=$1
port=$2
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
openssl s_server -quiet -tls1_2 -accept "127.0.0.1:$port" -cert "$work/cert.pem" -key "$work/key.pem" -www \
  </dev/null >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
QORVEL_TLS_STANDIN_PORT=$port wine "$program" --gtest_filter='*SelfSignedCertificate*'
