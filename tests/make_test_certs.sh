#!/usr/bin/env bash
# Certificates for the mail-server check's tests, made in DIR: a test
# authority (ca.crt) and, signed by it, "good" (127.0.0.1 and localhost) and
# "other" (another name only); "untrusted" names 127.0.0.1 but is signed by
# an authority nobody trusts.
set -euo pipefail
dir=$1
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
authority() {
    key "$1"
    openssl req -x509 -new -key "$1.key" -sha256 -days 2 -subj "/CN=$2" -out "$1.crt" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
leaf() {  # name authority cn san
    key "$1"
    openssl req -new -key "$1.key" -subj "/CN=$3" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$4" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial -days 2 -sha256 \
        -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}
authority ca "Mail check test authority"
authority stranger "Unknown authority"
leaf good ca 127.0.0.1 "IP:127.0.0.1,DNS:localhost"
leaf other ca other.example "DNS:other.example"
leaf untrusted stranger 127.0.0.1 "IP:127.0.0.1,DNS:localhost"
