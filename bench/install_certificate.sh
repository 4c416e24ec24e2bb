#!/usr/bin/env bash
# installCertificate "SOFTWARE" through the host, whole process, against its
# natural peers in the same run: `openssl pkcs12 -export -legacy` of the same
# key and certificate followed by `quori-certstore import-pfx --password-stdin`
# of that file (the PKCS#12 the host writes to the desktop, and the import into
# the personal store). Runs are interleaved; each starts from a fresh home.
#
#   bench/install_certificate.sh [build folder] [runs]
#
# Target: median host time at most 1.5x the median of the two peers' summed
# times. Needs /usr/bin/time (Debian package "time"), openssl and python3; the
# test PKI of the build folder signs the certificate.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-20}
host=$(realpath "$build/bin/QuoriSignerHost")
certstore=$(realpath "$build/bin/quori-certstore")
pki=$(realpath "$build/test-pki")
password=Senha123Aa

work=$(mktemp -d "${TMPDIR:-/tmp}/quori-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The key pair as createCsr leaves it ("<alias>.pfxk": the public key, then the
# private key as encrypted PKCS#8, AES-128-CBC with PBKDF2/HMAC-SHA1), and the
# certificate the test PKI's issuing CA made from its request.
openssl genrsa -out key.pem 2048 2>/dev/null
{
  openssl pkey -in key.pem -pubout
  openssl pkcs8 -topk8 -in key.pem -v2 aes-128-cbc -v2prf hmacWithSHA1 -iter 2048 -passout "pass:$password"
} > a.pfxk
openssl req -new -key key.pem -subj "/CN=Quori Bench Holder" -addext "basicConstraints=CA:FALSE" \
  -out request.pem
openssl x509 -req -in request.pem -CA "$pki/issuing.pem" -CAkey "$pki/issuing.key.pem" \
  -copy_extensions copy -days 30 -out certificate.pem 2>/dev/null
printf '"%s"\n' "$password" > dialog-script
python3 - > request.bin <<'PY'
import json, struct, sys
request = json.dumps({"action": "installCertificate", "issuingType": "SOFTWARE", "alias": "a",
                      "certificatePem": open("certificate.pem").read()}).encode()
sys.stdout.buffer.write(struct.pack("<I", len(request)) + request)
PY

# Runs a command, appending "seconds peak-KiB" to the file named first.
measure() {
  local results=$1
  shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o rss.txt "$@"
  end=$(date +%s%N)
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", (e - s) / 1e9 }') $(cat rss.txt)" >> "$results"
}

fresh_home() {
  rm -rf home
  mkdir home
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > host.txt
: > export.txt
: > import.txt
for _ in $(seq "$runs"); do
  fresh_home
  cp a.pfxk home/
  HOME=$work/home QUORI_DIALOG_SCRIPT=$work/dialog-script \
    measure host.txt "$host" chrome-extension://bench/ < request.bin > answer.bin
  if [ "$(tail -c +5 answer.bin)" != '{"result":true}' ]; then
    echo "installCertificate failed: $(tail -c +5 answer.bin)" >&2
    exit 1
  fi

  fresh_home
  measure export.txt openssl pkcs12 -export -legacy -inkey key.pem -in certificate.pem \
    -passout "pass:$password" -out home/a_out.pfx
  echo "$password" > password.txt
  HOME=$work/home measure import.txt "$certstore" import-pfx --password-stdin home/a_out.pfx \
    < password.txt > /dev/null
done

paste -d' ' export.txt import.txt | awk '{ print $1 + $3 }' > peers.txt
host_time=$(cut -d' ' -f1 host.txt | median)
host_rss=$(cut -d' ' -f2 host.txt | median)
export_time=$(cut -d' ' -f1 export.txt | median)
import_time=$(cut -d' ' -f1 import.txt | median)
peers_time=$(median < peers.txt)
peers_rss=$(cat export.txt import.txt | cut -d' ' -f2 | sort -n | tail -1)
awk -v ht="$host_time" -v hr="$host_rss" -v et="$export_time" -v it="$import_time" -v pt="$peers_time" \
    -v pr="$peers_rss" -v n="$runs" 'BEGIN {
  printf "installCertificate SOFTWARE round trip, median of %d interleaved runs\n", n
  printf "  openssl pkcs12 -export -legacy:      %7.1f ms\n", et * 1000
  printf "  quori-certstore import-pfx:           %7.1f ms\n", it * 1000
  printf "  peers, summed per run:                %7.1f ms   peak RSS %6.1f MiB\n", pt * 1000, pr / 1024
  printf "  host:                                 %7.1f ms   peak RSS %6.1f MiB\n", ht * 1000, hr / 1024
  ratio = pt > 0 ? ht / pt : 0
  printf "  ratio host / peers: %.2f (target <= 1.50): %s\n", ratio, (ratio <= 1.5 ? "met" : "MISSED")
}'
