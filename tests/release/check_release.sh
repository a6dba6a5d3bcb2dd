#!/usr/bin/env bash
# Checks a release archive as published: its .sha256 beside it matches, and both programs in it carry a
# valid Authenticode signature that chains to <signer.pem>, or, without <signer.pem>, no signature.
# Usage: check_release.sh <qorvel-office-<version>.zip> [<signer.pem>]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/check_published.sh"
zip=$1
signer=${2:-}

check_checksum "$zip"

unpacked=$scratch/files
unzip -q "$zip" -d "$unpacked" || { echo "FAIL: cannot unpack $zip" >&2; exit 1; }
for program in qorvel-office-app updater; do
  exe=$unpacked/$program.exe
  [ -f "$exe" ] || { fail "$program.exe is not in the archive"; continue; }
  check_signature "$exe" "$program" "$signer"
done
finish "$zip"
