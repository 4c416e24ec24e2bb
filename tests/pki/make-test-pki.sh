#!/usr/bin/env bash
# Builds the test PKI with the openssl command into the folder given as the
# only argument (replaced as a whole; see README.md for what it holds).
# Run once per build by CMake; takes a few seconds.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTPUT_FOLDER" >&2
  exit 2
fi

out=$1
here=$(cd "$(dirname "$0")" && pwd)
cnf=$here/test-pki.cnf
password=quori-test

mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$out.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir db

# The user's own openssl settings must not change what is built.
unset OPENSSL_CONF
# openssl reads the whole configuration file, "ca" section included, every time.
export QUORI_CA_DIR=$work/db

quiet() {
  local log
  if ! log=$("$@" 2>&1); then
    echo "failed: $*" >&2
    echo "$log" >&2
    exit 1
  fi
}

# rsa_key NAME BITS / ec_key NAME: NAME.key.pem (PKCS#8) and NAME.key.der,
# the public key as NAME.pub.pem and NAME.pub.der.
key_files() {
  quiet openssl pkey -in "$1.key.pem" -outform DER -out "$1.key.der"
  quiet openssl pkey -in "$1.key.pem" -pubout -out "$1.pub.pem"
  quiet openssl pkey -in "$1.key.pem" -pubout -outform DER -out "$1.pub.der"
}

rsa_key() {
  quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -out "$1.key.pem"
  key_files "$1"
}

ec_key() {
  quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key.pem"
  key_files "$1"
}

# issue NAME KEY SUBJECT ISSUER EXTENSIONS SERIAL NOT_BEFORE NOT_AFTER [REQ_SECTION]
# ISSUER "self" makes a self-signed certificate; times as YYYYMMDDHHMMSSZ
# (the library writes UTCTime for 1950 to 2049, GeneralizedTime otherwise).
issue() {
  local name=$1 key=$2 subject=$3 issuer=$4 ext=$5 serial=$6 from=$7 to=$8 section=${9:-req}
  local db=db/$issuer
  [ "$issuer" = self ] && db=db/self-$name
  mkdir -p "$db"
  touch "$db/index.txt"
  echo "$serial" > "$db/serial"
  quiet openssl req -new -config "$cnf" -section "$section" -utf8 -key "$key.key.pem" \
    -subj "$subject" -out "$name.csr"
  if [ "$issuer" = self ]; then
    QUORI_CA_DIR=$work/$db quiet openssl ca -batch -config "$cnf" -preserveDN -notext -selfsign \
      -keyfile "$key.key.pem" -in "$name.csr" -extensions "$ext" \
      -startdate "$from" -enddate "$to" -out "$name.pem"
  else
    QUORI_CA_DIR=$work/$db quiet openssl ca -batch -config "$cnf" -preserveDN -notext \
      -cert "$issuer.pem" -keyfile "$issuer.key.pem" -in "$name.csr" -extensions "$ext" \
      -startdate "$from" -enddate "$to" -out "$name.pem"
  fi
  rm -f "$name.csr"
}

# Every certificate also as DER, one-line Base64 and Base64 in 64-column lines.
encodings() {
  local name
  for name in "$@"; do
    quiet openssl x509 -in "$name.pem" -outform DER -out "$name.der"
    openssl base64 -A -in "$name.der" | tr -d '\n' > "$name.b64"
    openssl base64 -in "$name.der" > "$name.b64wrap"
  done
}

# Encrypted forms of a key: PKCS#8 with PBES2/AES-256 and with the older
# PBE-SHA1-3DES; PKCS#12 (key, certificate, CA chain) with AES-256/SHA-256
# and with RC2-40/3DES/SHA-1 (the "legacy" algorithms).
protected_keys() {
  local name=$1 friendly=$2
  quiet openssl pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA256 -in "$name.key.pem" \
    -passout pass:$password -out "$name.key.enc.pem"
  quiet openssl pkcs8 -topk8 -v1 PBE-SHA1-3DES -in "$name.key.pem" \
    -passout pass:$password -out "$name.key.legacy.pem"
  quiet openssl pkcs12 -export -in "$name.pem" -inkey "$name.key.pem" -certfile ca-chain.pem \
    -name "$friendly" -passout pass:$password -out "$name.p12"
  quiet openssl pkcs12 -export -legacy -in "$name.pem" -inkey "$name.key.pem" -certfile ca-chain.pem \
    -name "$friendly" -passout pass:$password -out "$name.legacy.p12"
}

ca_validity=(20200101000000Z 20600101000000Z)
leaf_validity=(20240101000000Z 20340101000000Z)
issuing_subject="/C=BR/O=Quori Test/OU=Autoridade Certificadora/CN=Quori Test Issuing CA"

# --- keys (leaves and main CAs 2048 bits; fixture-only keys 1024 for speed) ---
rsa_key root 2048
rsa_key intermediate 2048
rsa_key issuing 2048
rsa_key person 2048
rsa_key company 2048
rsa_key fixture 1024
rsa_key bmp-ca-a 1024
rsa_key cross-a 1024
rsa_key cross-b 1024
ec_key ec-ca

# --- the main chain ---
issue root root "/C=BR/O=Quori Test/OU=Autoridade Certificadora Raiz/CN=Quori Test Root CA" \
  self root_ext 01 "${ca_validity[@]}"
issue intermediate intermediate "/C=BR/O=Quori Test/OU=Autoridade Certificadora/CN=Quori Test Intermediate CA" \
  root intermediate_ext 02 "${ca_validity[@]}"
issue issuing issuing "$issuing_subject" intermediate issuing_ext 03 "${ca_validity[@]}"
cat issuing.pem intermediate.pem > intermediates.pem
cat issuing.pem intermediate.pem root.pem > ca-chain.pem

# --- ICP-Brasil style end entities ---
issue person person \
  "/C=BR/O=ICP-Brasil/ST=SP/L=São Paulo/OU=Quori Test Pessoa Física A1/CN=FULANO DE TAL:12345678909/emailAddress=fulano.titular@example.com" \
  issuing person_ext E1 "${leaf_validity[@]}"
issue company company \
  "/C=BR/O=ICP-Brasil/OU=Quori Test Pessoa Jurídica A3/CN=EMPRESA TESTE LTDA:11222333000181/emailAddress=contato@empresa.example" \
  issuing company_ext 7A1B2C3D4E5F60718293A4B5C6D7E8F901234567 "${leaf_validity[@]}"

# --- policy variants, dates, names (all with the fixture key) ---
issue policy-vacant fixture "/C=BR/O=Quori Test/CN=Politica Vaga" issuing vacant_policy_ext 10 "${leaf_validity[@]}"
issue policy-unknown fixture "/C=BR/O=Quori Test/CN=Politica Desconhecida" issuing unknown_policy_ext 11 "${leaf_validity[@]}"
issue policy-none fixture "/C=BR/O=Quori Test/CN=Sem Politica" issuing leaf_ext 12 "${leaf_validity[@]}"
issue dates-utctime fixture "/C=BR/O=Quori Test/CN=Datas UTCTime" issuing leaf_ext 13 19500101000000Z 20491231235959Z
issue dates-generalized fixture "/C=BR/O=Quori Test/CN=Datas GeneralizedTime" issuing leaf_ext 14 19491231235959Z 20500101000000Z
issue expired fixture "/C=BR/O=Quori Test/CN=Certificado Expirado" issuing leaf_ext 15 20010101000000Z 20020101000000Z
issue no-cn fixture "/C=BR/O=Quori Test/OU=Sem Nome Comum" issuing leaf_ext 16 "${leaf_validity[@]}"

# --- self-issued certificates of each kind ---
issue plain-self-signed fixture "/C=BR/O=Quori Test/CN=Autoassinado Sem Marcas" self plain_self_ext 20 "${leaf_validity[@]}"
issue self-signed-ee fixture "/C=BR/O=Quori Test/CN=Autoassinado Final" self self_ee_ext 21 "${leaf_validity[@]}"
quiet openssl req -new -config "$cnf" -key fixture.key.pem -subj "/C=BR/O=Quori Test/CN=Raiz Versao 1" -out v1-root.csr
quiet openssl x509 -req -in v1-root.csr -key fixture.key.pem -set_serial 22 -days 3650 -out v1-root.pem
rm -f v1-root.csr

# --- BMPString names: two roots and a leaf of the first ---
issue bmp-ca-a bmp-ca-a "/O=Quori BMP/CN=BMP CA A" self root_ext 30 "${ca_validity[@]}" bmp_req
issue bmp-ca-b fixture "/O=Quori BMP/CN=BMP CA B" self root_ext 31 "${ca_validity[@]}" bmp_req
issue bmp-leaf fixture "/O=Quori BMP/CN=BMP Leaf" bmp-ca-a leaf_ext 32 "${leaf_validity[@]}" bmp_req

# --- issuer look-alikes: the issuing CA's name on an EC key and on another RSA key ---
issue ec-ca ec-ca "$issuing_subject" intermediate issuing_ext 40 "${ca_validity[@]}"
issue twin-ca fixture "$issuing_subject" intermediate issuing_ext 41 "${ca_validity[@]}"

# --- two CAs that certify each other (no root) ---
# B's key first signs a stand-in for B, so that A can be issued by B.
issue cross-b-seed cross-b "/C=BR/O=Quori Test/CN=Quori Cross B" self cross_ext 50 "${ca_validity[@]}"
cp cross-b-seed.pem cross-b.pem
issue cross-a cross-a "/C=BR/O=Quori Test/CN=Quori Cross A" cross-b cross_ext 51 "${ca_validity[@]}"
issue cross-b cross-b "/C=BR/O=Quori Test/CN=Quori Cross B" cross-a cross_ext 52 "${ca_validity[@]}"
rm -f cross-b-seed.pem

encodings root intermediate issuing person company policy-vacant policy-unknown policy-none \
  dates-utctime dates-generalized expired no-cn plain-self-signed self-signed-ee v1-root \
  bmp-ca-a bmp-ca-b bmp-leaf ec-ca twin-ca cross-a cross-b
protected_keys person "FULANO DE TAL"
protected_keys company "EMPRESA TESTE LTDA"

rm -rf db
cp "$here/README.md" README.md
touch .complete
cd /
rm -rf "$out"
mv "$work" "$out"
trap - EXIT
