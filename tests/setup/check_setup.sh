#!/usr/bin/env bash
# Checks a setup program as published: its .sha256 beside it matches, and it carries a valid Authenticode
# signature that chains to <signer.pem> and names the setup, or, without <signer.pem>, no signature.
# Usage: check_setup.sh <qorvel-office-setup-<version>.exe> [<signer.pem>]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/check_published.sh"
setup=$1
signer=${2:-}

check_checksum "$setup"
check_signature "$setup" qorvel-office-setup "$signer"
finish "$setup"
