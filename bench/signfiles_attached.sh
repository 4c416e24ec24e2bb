#!/usr/bin/env bash
# Attached signature of a large file through the host, whole process: peak
# resident memory and wall time, against two yardsticks timed in the same run,
# each run interleaving the three: `openssl dgst -sha256` of the file (the
# digest the host checks) and `cp` of it (the work the host cannot avoid: read
# the file once, write it once).
#
#   bench/signfiles_attached.sh [build folder] [size in MiB] [runs]
#
# Targets: peak resident memory under 64 MiB, time at most that of
# `openssl dgst -sha256` (and at most twice the copy's).
# Needs /usr/bin/time (Debian package "time"), openssl and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mib=${2:-512}
host=$(realpath "$build/bin/QuoriSignerHost")
runs=${3:-5}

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
    {"path": work + "/data.bin", "type": "attached", "sourceFile": work + "/data.p7s",
     "outPutPath": work + "/data.bin.attach.p7s"}]}).encode()
sys.stdout.buffer.write(struct.pack("<I", len(request)) + request)
PY

# One timed run, appending "seconds peak-KiB" to the file named first.
measure() {
  local results=$1
  shift
  sync
  /usr/bin/time -f "%e %M" -o time.txt "$@"
  cat time.txt >> "$results"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cat data.bin > /dev/null  # page cache warm for both
: > dgst.txt
: > cp.txt
: > host.txt
for _ in $(seq "$runs"); do
  measure dgst.txt openssl dgst -sha256 -out digest.txt data.bin
  measure cp.txt cp data.bin copy.bin
  rm -f copy.bin
  measure host.txt "$host" chrome-extension://bench/ < request.bin > answer.bin
  if ! tail -c +5 answer.bin | grep -q '"status":true'; then
    echo "signFiles failed: $(tail -c +5 answer.bin)" >&2
    exit 1
  fi
  rm -f data.bin.attach.p7s
done

dgst_time=$(cut -d' ' -f1 dgst.txt | median)
dgst_rss=$(cut -d' ' -f2 dgst.txt | median)
cp_time=$(cut -d' ' -f1 cp.txt | median)
cp_rss=$(cut -d' ' -f2 cp.txt | median)
host_time=$(cut -d' ' -f1 host.txt | median)
host_rss=$(cut -d' ' -f2 host.txt | median)
awk -v dt="$dgst_time" -v dr="$dgst_rss" -v ct="$cp_time" -v cr="$cp_rss" -v ht="$host_time" -v hr="$host_rss" -v mib="$size_mib" -v n="$runs" 'BEGIN {
  printf "attached signature of %d MiB, median of %d runs\n", mib, n
  printf "  openssl dgst -sha256: %6.2f s   peak RSS %7.1f MiB\n", dt, dr / 1024
  printf "  cp:                   %6.2f s   peak RSS %7.1f MiB\n", ct, cr / 1024
  printf "  signFiles:            %6.2f s   peak RSS %7.1f MiB\n", ht, hr / 1024
  dratio = dt > 0 ? ht / dt : 0
  cratio = ct > 0 ? ht / ct : 0
  printf "  ratio to openssl dgst: %.2f (target <= 1.00): %s\n", dratio, (dratio <= 1 ? "met" : "MISSED")
  printf "  ratio to cp:           %.2f (target <= 2.00): %s\n", cratio, (cratio <= 2 ? "met" : "MISSED")
  printf "  peak RSS target < 64 MiB: %s\n", (hr / 1024 < 64 ? "met" : "MISSED")
}'
