#!/usr/bin/env bash
# Checks a release archive as published: its .sha256 beside it matches, and both programs in it carry a
# valid Authenticode signature that chains to <signer.pem>, or, without <signer.pem>, no signature.
# Usage: check_release.sh <qorvel-office-<version>.zip> [<signer.pem>]
set -uo pipefail
zip=$1
signer=${2:-}
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

(cd "$(dirname "$zip")" && sha256sum --check --strict "$(basename "$zip").sha256") || fail "$zip.sha256 does not match"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked" || { echo "FAIL: cannot unpack $zip" >&2; exit 1; }
for program in qorvel-office-app updater; do
  exe=$unpacked/$program.exe
  [ -f "$exe" ] || { fail "$program.exe is not in the archive"; continue; }
  if [ -n "$signer" ]; then
    if ! report=$(osslsigncode verify -CAfile "$signer" -in "$exe" 2>&1); then
      fail "$program.exe: no valid signature: $report"
      continue
    fi
    grep -q "Message digest algorithm  : SHA256" <<<"$report" || fail "$program.exe: not signed with SHA-256"
    grep -q "Text description: $program\$" <<<"$report" || fail "$program.exe: the signature does not name $program"
  elif osslsigncode extract-signature -in "$exe" -out "$unpacked/$program.sig" >/dev/null 2>&1; then
    fail "$program.exe carries a signature in an unsigned release"
  fi
done
[ "$failed" -eq 0 ] && echo "ok: $zip"
exit "$failed"
