#!/usr/bin/env bash
# Builds the keys, certificates and keytool keystores the keystore tests read.
# Run once per build: make-fixtures.sh OUTPUT_FOLDER
set -euo pipefail
out=$1
work="$out.new"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export LC_ALL=C.UTF-8

quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

# A small CA, a certificate it issued, and a self-signed certificate.
quiet openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/O=Quori Tests/CN=Quori Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
quiet openssl req -new -newkey rsa:1024 -nodes -keyout leaf.key -out leaf.csr \
  -subj "/CN=Leaf Person/emailAddress=leaf@example.com"
quiet openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x00ff01 -days 3650 \
  -out leaf.pem
# A CA of the same name with another key: it did not issue leaf.pem.
quiet openssl req -x509 -newkey rsa:1024 -nodes -keyout impostor.key -out impostor.pem -days 3650 \
  -subj "/O=Quori Tests/CN=Quori Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
quiet openssl req -x509 -newkey rsa:1024 -nodes -keyout self.key -out self.pem -days 3650 \
  -subj "/CN=Self Signed"
# Certificates without a common name: one with an e-mail address, one with neither.
quiet openssl req -x509 -key self.key -out mailonly.pem -days 3650 \
  -subj "/O=Quori Tests/emailAddress=only@example.com"
quiet openssl req -x509 -key self.key -out nonames.pem -days 3650 -set_serial 0x0a0b0c \
  -subj "/O=Quori Tests"

# keytool's own keystore: a private-key entry under a blank-padded non-ASCII
# key password, and the CA as a trusted-certificate entry, under a non-ASCII
# store password (with a character beyond U+FFFF).
store_pass='Sénha😀 da loja'
key_pass='  chave ção  '
quiet keytool -genkeypair -keystore keytool.jks -storetype JKS -storepass "$store_pass" \
  -keypass "$key_pass" -alias 'Chave Ção' -keyalg RSA -keysize 1024 \
  -dname 'CN=Keytool Person, O=Quori Tests' -validity 3650
quiet keytool -importcert -noprompt -keystore keytool.jks -storetype JKS -storepass "$store_pass" \
  -alias raiz -file ca.pem
printf '%s' "$store_pass" > keytool.storepass
printf '%s' "$key_pass" > keytool.keypass

# A keytool keystore under the keystore password of a known secret, for the
# encrypted envelope.
secret=00112233445566778899aabbccddeeff
known_pass=$(printf '%s' "$secret" | python3 -c 'import sys,base64;print(base64.b64encode(bytes.fromhex(sys.stdin.read())).decode())')
quiet keytool -genkeypair -keystore known-secret.jks -storetype JKS -storepass "$known_pass" \
  -keypass 'senha do usuário' -alias usuario -keyalg RSA -keysize 1024 \
  -dname 'CN=Known Secret, O=Quori Tests' -validity 3650
printf '%s' "$secret" > known-secret.secret

cd ..
rm -rf "$out"
mv "$work" "$out"
