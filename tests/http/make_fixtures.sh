#!/bin/sh
# Certificates for the HTTP and signature tests, made once per build:
#   ca.pem/ca.key          a test certificate authority
#   server.pem/server.key  a server certificate for 127.0.0.1 issued by it
#   self.pem/self.key      a self-signed server certificate nobody trusts
#   signer.pem/signer.key  an RSA signing certificate
#   signer2.pem/signer2.key an EC signing certificate
set -eu
out=$1
mkdir -p "$out"
cd "$out"
ec="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"

openssl req -x509 $ec -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Quori Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null

printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' > server.ext
openssl req -new $ec -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
  -extfile server.ext -out server.pem 2>/dev/null

openssl req -x509 $ec -keyout self.key -out self.pem -days 3650 -subj "/CN=127.0.0.1" \
  -addext subjectAltName=IP:127.0.0.1 2>/dev/null

openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -out signer.pem -days 3650 \
  -subj "/CN=Quori Test Signer" 2>/dev/null
openssl req -x509 $ec -keyout signer2.key -out signer2.pem -days 3650 \
  -subj "/CN=Quori Test Signer 2" 2>/dev/null
rm -f server.csr server.ext ca.srl
