#!/usr/bin/env bash
# Certificates for the mail-server check's tests, made in DIR by a throwaway
# test authority (ca.crt), each for 127.0.0.1, localhost, smtp.example and
# smtp.office365.com (which tests pin to 127.0.0.1, never looked up)
# unless said otherwise. 127.0.0.1 is a DNS name too: curl over Schannel
# matches the name a server is reached by against DNS names only, and the
# Windows tests reach their servers by address as the others do.
#   good       valid for a year
#   soon       expires in 5 days
#   expired    expired 3 days ago
#   other      for mail.other.example only
#   selfsigned signed by itself
#   untrusted  signed by an authority nobody trusts
set -euo pipefail
dir=$1
cd "$dir"
names="IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost,DNS:smtp.example,DNS:smtp.office365.com"
# RSA, not ECDSA: wine's chain check now and then took an ECDSA signature of
# these for invalid (CERT_TRUST_IS_NOT_SIGNATURE_VALID); an RSA signature has
# one length. The leaves share one key, made once: RSA keys are slow to make.
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
leaf_key() { [ -f leaves.key ] || key leaves; cp leaves.key "$1.key"; }
authority() {
    key "$1"
    openssl req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "/CN=$2" -out "$1.crt" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
# leaf NAME AUTHORITY CN SAN START END: openssl ca signs with any dates, the past too.
leaf() {
    leaf_key "$1"
    openssl req -new -key "$1.key" -subj "/CN=$3" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$4" > "$1.ext"
    mkdir -p "db.$2"
    [ -f "db.$2/index.txt" ] || { : > "db.$2/index.txt"; echo 01 > "db.$2/serial"; }
    printf '[ca]\ndefault_ca=d\n[d]\ndatabase=db.%s/index.txt\nserial=db.%s/serial\nnew_certs_dir=db.%s\n' "$2" "$2" "$2" > "$1.cnf"
    printf 'default_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n' >> "$1.cnf"
    openssl ca -batch -notext -config "$1.cnf" -cert "$2.crt" -keyfile "$2.key" -in "$1.csr" -out "$1.crt" \
        -extfile "$1.ext" -startdate "$(date -u -d "$5" +%Y%m%d%H%M%SZ)" \
        -enddate "$(date -u -d "$6" +%Y%m%d%H%M%SZ)" 2>/dev/null
}
authority ca "Mail check test authority"
authority stranger "Unknown authority"
leaf good ca 127.0.0.1 "$names" "-1 day" "+365 days"
leaf soon ca 127.0.0.1 "$names" "-1 day" "+5 days"
leaf expired ca 127.0.0.1 "$names" "-30 days" "-3 days"
leaf other ca mail.other.example "DNS:mail.other.example" "-1 day" "+365 days"
leaf untrusted stranger 127.0.0.1 "$names" "-1 day" "+365 days"
leaf_key selfsigned
openssl req -x509 -new -key selfsigned.key -sha256 -days 365 -subj "/CN=127.0.0.1" -out selfsigned.crt \
    -addext "subjectAltName=$names" 2>/dev/null
