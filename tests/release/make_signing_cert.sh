#!/usr/bin/env bash
# A throwaway self-signed code-signing certificate for the tests: signer.pfx (key and certificate),
# password (the .pfx's password, a fresh random one) and signer.pem (the certificate alone, for
# verifying). Valid for ten years: a build tree keeps it, and it must not expire under an old tree.
# The subject is the test publisher's unless given; each run makes a new key.
# Usage: make_signing_cert.sh <output folder> [subject, as "/CN=.../O=..."]
set -euo pipefail
out=$1
subject=${2:-/CN=Qorvel test signer/O=Qorvel}
mkdir -p "$out"
cd "$out"
umask 077
openssl rand -hex 16 >password
openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -out signer.pem -days 3650 -sha256 \
  -subj "$subject" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -out signer.pfx -passout file:password
rm signer.key
