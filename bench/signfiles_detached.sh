#!/usr/bin/env bash
# Detached signature file of a large data file through the host, whole
# process: the host now reads the data file once to check the signature's
# message digest. Against `openssl dgst -sha256` of the same file in the same
# run (the work the check cannot avoid), pairs interleaved, medians.
#
#   bench/signfiles_detached.sh [build folder] [size in MiB]
#
# Target: time at most 1.5 times the digest's; peak resident memory small.
# Needs /usr/bin/time (Debian package "time"), openssl and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mib=${2:-512}
host=$(realpath "$build/bin/QuoriSignerHost")
runs=5

work=$(mktemp -d "${TMPDIR:-/tmp}/quori-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -out signer.pem -days 1 \
  -subj "/CN=Quori Bench Signer" 2>/dev/null
echo "making a ${size_mib} MiB file and its detached signature..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > data.bin
openssl cms -sign -binary -outform DER -in data.bin -signer signer.pem -inkey signer.key \
  -out data.p7s
python3 - "$work" > request.bin <<'PY'
import json, struct, sys
work = sys.argv[1]
request = json.dumps({"action": "signFiles", "content": [
    {"path": work + "/data.bin", "type": "detached", "sourceFile": work + "/data.p7s",
     "outPutPath": work + "/data.bin.detached.p7s"}]}).encode()
sys.stdout.buffer.write(struct.pack("<I", len(request)) + request)
PY

measure() {
  local results=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@"
  cat time.txt >> "$results"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cat data.bin > /dev/null  # page cache warm for both
: > dgst.txt
: > host.txt
for _ in $(seq "$runs"); do
  measure dgst.txt openssl dgst -sha256 -out /dev/null data.bin
  measure host.txt "$host" chrome-extension://bench/ < request.bin > answer.bin
  if ! tail -c +5 answer.bin | grep -q '"status":true'; then
    echo "signFiles failed: $(tail -c +5 answer.bin)" >&2
    exit 1
  fi
  rm -f data.bin.detached.p7s
done

dgst_time=$(cut -d' ' -f1 dgst.txt | median)
dgst_rss=$(cut -d' ' -f2 dgst.txt | median)
host_time=$(cut -d' ' -f1 host.txt | median)
host_rss=$(cut -d' ' -f2 host.txt | median)
awk -v dt="$dgst_time" -v dr="$dgst_rss" -v ht="$host_time" -v hr="$host_rss" -v mib="$size_mib" -v n="$runs" 'BEGIN {
  printf "detached signature file of %d MiB, median of %d runs\n", mib, n
  printf "  openssl dgst:  %6.2f s   peak RSS %7.1f MiB\n", dt, dr / 1024
  printf "  signFiles:     %6.2f s   peak RSS %7.1f MiB\n", ht, hr / 1024
  ratio = dt > 0 ? ht / dt : 0
  printf "  time ratio:    %.2f (target <= 1.50)\n", ratio
}'
