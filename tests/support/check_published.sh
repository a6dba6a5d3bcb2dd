# Sourced by the checks of published files: a failure is reported and remembered, and the check goes on.
# `scratch` is a folder to write in, gone at the exit.
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# check_checksum FILE: FILE.sha256 beside it matches.
check_checksum() {
  (cd "$(dirname "$1")" && sha256sum --check --strict "$(basename "$1").sha256") || fail "$1.sha256 does not match"
}

# check_signature FILE NAME SIGNER: with SIGNER (a .pem), FILE carries a valid SHA-256 Authenticode
# signature that chains to it and names NAME; without it (empty), no signature.
check_signature() {
  local file=$1 name=$2 signer=$3 report
  if [ -n "$signer" ]; then
    if ! report=$(osslsigncode verify -CAfile "$signer" -in "$file" 2>&1); then
      fail "$file: no valid signature: $report"
      return
    fi
    grep -q "Message digest algorithm  : SHA256" <<<"$report" || fail "$file: not signed with SHA-256"
    grep -q "Text description: $name\$" <<<"$report" || fail "$file: the signature does not name $name"
  elif osslsigncode extract-signature -in "$file" -out "$scratch/$name.sig" >/dev/null 2>&1; then
    fail "$file carries a signature in an unsigned release"
  fi
}

# finish WHAT: says WHAT passed, when it did, and exits with the outcome.
finish() {
  [ "$failed" -eq 0 ] && echo "ok: $1"
  exit "$failed"
}
