#!/bin/sh
# Makes the certificates, keys and PKCS#12 archives of the store tests, once
# per build, with the openssl command: a root, an intermediate and an
# end-entity certificate, a certificate whose issuer is nowhere, a self-signed
# end-entity certificate, archives with current and with legacy algorithms,
# and two bundles of certificates for the concurrency test.
set -eu
out=$1
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cd "$out.tmp"

cat > ca.ext <<'EXT'
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
cat > root.ext <<'EXT'
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EXT
cat > ee.ext <<'EXT'
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
EXT

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$1.key" 2>/dev/null; }
issue() { # name subject issuer days extfile serial
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -days "$4" -extfile "$5" \
    -set_serial "$6" -out "$1.pem" 2>/dev/null
}

key root
openssl req -new -key root.key -subj "/CN=Quori Test Root" -out root.csr
openssl x509 -req -in root.csr -signkey root.key -days 3650 -extfile root.ext -set_serial 1 \
  -out root.pem 2>/dev/null
key inter; issue inter "/CN=Quori Test Intermediate" root 3000 ca.ext 2
key leaf;  issue leaf "/CN=Leaf Holder/O=Quori Tests" inter 365 ee.ext 3
key lost;  issue lost "/CN=Quori Lost Intermediate" root 3000 ca.ext 4
key orphan; issue orphan "/CN=Orphan Holder" lost 365 ee.ext 5
key self
openssl req -x509 -new -key self.key -subj "/CN=Self Signed Holder" -days 365 -out self.pem 2>/dev/null

for name in root inter leaf orphan self; do
  openssl x509 -in $name.pem -outform DER -out $name.der
done
openssl base64 -A -in leaf.der > leaf.b64
openssl base64 -in leaf.der > leaf-wrapped.b64
cat inter.pem root.pem > chain.pem

# Archives: the end-entity certificate with its key and the two CA certificates.
openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile chain.pem -name "Leaf Name" \
  -passout pass:leaf-secret -out leaf.p12
openssl pkcs12 -export -legacy -in leaf.pem -inkey leaf.key -certfile chain.pem -name "Leaf Name" \
  -passout pass:leaf-secret -out legacy.p12
openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile chain.pem -name "Leaf Name" \
  -caname "Intermediate Name" -caname "Root Name" -passout pass:leaf-secret -out named.p12
openssl pkcs12 -export -in leaf.pem -inkey leaf.key -passout pass: -out nopassword.p12

# Two bundles of 30 certificates each, all with one key.
key bulk
for group in a b; do
  : > bulk-$group.pem
  i=1
  while [ $i -le 30 ]; do
    openssl req -x509 -new -key bulk.key -subj "/CN=bulk $group $i" -days 30 -set_serial $i \
      2>/dev/null >> bulk-$group.pem
    i=$((i + 1))
  done
done

rm -f ./*.csr ./*.ext
cd ..
rm -rf "$out"
mv "$out.tmp" "$out"
