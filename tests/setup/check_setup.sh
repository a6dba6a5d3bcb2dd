#!/usr/bin/env bash
# Checks a setup program as published: its .sha256 beside it matches, and it carries a valid Authenticode
# signature that chains to <signer.pem> and names the setup, or, without <signer.pem>, no signature.
# Usage: check_setup.sh <qorvel-office-setup-<version>.exe> [<signer.pem>]
set -uo pipefail
setup=$1
signer=${2:-}
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

(cd "$(dirname "$setup")" && sha256sum --check --strict "$(basename "$setup").sha256") || fail "$setup.sha256 does not match"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -n "$signer" ]; then
  if ! report=$(osslsigncode verify -CAfile "$signer" -in "$setup" 2>&1); then
    fail "$setup: no valid signature: $report"
  else
    grep -q "Message digest algorithm  : SHA256" <<<"$report" || fail "$setup: not signed with SHA-256"
    grep -q "Text description: qorvel-office-setup\$" <<<"$report" || fail "$setup: the signature does not name the setup"
  fi
elif osslsigncode extract-signature -in "$setup" -out "$scratch/setup.sig" >/dev/null 2>&1; then
  fail "$setup carries a signature in an unsigned release"
fi
[ "$failed" -eq 0 ] && echo "ok: $setup"
exit "$failed"
