#!/usr/bin/env bash
# digestFiles through the host, whole process, against `openssl dgst` in the
# same run (runs interleaved, medians of each):
#   1. one large file in the page cache, SHA-256: throughput and peak
#      resident memory;
#   2. 1,000 files of 4 KiB in one request: time against one openssl process
#      digesting the same files.
#
#   bench/digest_files.sh [build folder] [size in MiB]
#
# Targets: throughput at least 0.9x openssl's and peak resident memory under
# 32 MiB for the large file; at most 3x openssl's time for the 1,000 files.
# Needs /usr/bin/time (Debian package "time"), openssl and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mib=${2:-512}
host=$(realpath "$build/bin/QuoriSignerHost")
runs=3
small_runs=11
small_files=1000

work=$(mktemp -d "${TMPDIR:-/tmp}/quori-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir home small
export HOME="$work/home"

echo "making a ${size_mib} MiB file and ${small_files} files of 4 KiB..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > data.bin
for i in $(seq -w 1 "$small_files"); do head -c 4096 /dev/urandom > "small/f$i.bin"; done

# A framed digestFiles request (SHA256) for the files named.
make_request() {
  python3 - "$@" <<'PY'
import json, struct, sys
request = json.dumps({"action": "digestFiles", "hash": "SHA256", "files": sys.argv[1:]}).encode()
sys.stdout.buffer.write(struct.pack("<I", len(request)) + request)
PY
}
make_request "$work/data.bin" > large.req
make_request "$work"/small/f*.bin > small.req

# One timed run, appending "seconds peak-KiB" to the file named first (wall
# time to the microsecond: the small-file runs take milliseconds).
measure() {
  local results=$1
  shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o rss.txt "$@"
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))e-6 $(cat rss.txt)" >> "$results"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The host's digests, one Base64 text a line, in file order.
answer_digests() {
  tail -c +5 "$1" | python3 -c '
import json, sys
answer = json.load(sys.stdin)
if "result" not in answer: sys.exit("digestFiles failed: %r" % answer)
for entry in answer["result"]: print(entry["hash"])'
}

cat data.bin small/* > /dev/null  # page cache warm for both
: > openssl-large.txt; : > host-large.txt; : > openssl-small.txt; : > host-small.txt
for _ in $(seq "$runs"); do
  measure openssl-large.txt openssl dgst -sha256 -binary data.bin > large.openssl
  measure host-large.txt "$host" chrome-extension://bench/ < large.req > large.answer
done
for _ in $(seq "$small_runs"); do
  measure openssl-small.txt openssl dgst -sha256 -binary small/* > /dev/null
  measure host-small.txt "$host" chrome-extension://bench/ < small.req > small.answer
done

# Same digests: the large file's, and each small file's.
if [ "$(base64 -w0 < large.openssl)" != "$(answer_digests large.answer)" ]; then
  echo "the host's digest of the large file differs from openssl's" >&2
  exit 1
fi
for f in small/*; do openssl dgst -sha256 -binary "$f" | base64 -w0; echo; done > small.openssl
if ! diff -q small.openssl <(answer_digests small.answer) > /dev/null; then
  echo "the host's digests of the small files differ from openssl's" >&2
  exit 1
fi

field() { cut -d' ' -f"$2" "$1" | median; }
awk -v ot="$(field openssl-large.txt 1)" -v or="$(field openssl-large.txt 2)" \
    -v ht="$(field host-large.txt 1)" -v hr="$(field host-large.txt 2)" \
    -v st="$(field openssl-small.txt 1)" -v hs="$(field host-small.txt 1)" \
    -v mib="$size_mib" -v n="$runs" -v sn="$small_runs" -v files="$small_files" 'BEGIN {
  printf "SHA-256 of %d MiB in the page cache, median of %d runs\n", mib, n
  printf "  openssl dgst: %6.2f s  %7.1f MiB/s  peak RSS %6.1f MiB\n", ot, (ot > 0 ? mib / ot : 0),
         or / 1024
  printf "  digestFiles:  %6.2f s  %7.1f MiB/s  peak RSS %6.1f MiB\n", ht, (ht > 0 ? mib / ht : 0),
         hr / 1024
  ratio = ht > 0 ? ot / ht : 0
  printf "  throughput ratio: %.2f (target >= 0.90): %s   RSS target < 32 MiB: %s\n", ratio,
         (ratio >= 0.9 ? "met" : "MISSED"), (hr / 1024 < 32 ? "met" : "MISSED")
  printf "%d files of 4 KiB, one process each, median of %d runs\n", files, sn
  printf "  openssl dgst: %6.3f s\n  digestFiles:  %6.3f s\n", st, hs
  sratio = st > 0 ? hs / st : 0
  printf "  time ratio: %.2f (target <= 3.00): %s\n", sratio, (sratio <= 3 ? "met" : "MISSED")
}'
