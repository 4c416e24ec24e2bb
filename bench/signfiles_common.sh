# The part the two signFiles benchmarks share (bench/signfiles_attached.sh and
# bench/signfiles_detached.sh source it): a random data file of the size asked
# for, its detached signature by a throw-away signer, the host's request to
# sign it, and the timing helpers. Not run on its own.
#
# Before sourcing: sign_type ("attached" or "detached") and signature_file (the
# name of the file the host writes). The script's own arguments:
# [build folder] [size in MiB] [runs].
# After it: the current folder is a temporary one (removed at exit) holding
# data.bin, data.p7s and request.bin; host, size_mib and runs are set and the
# data file is in the page cache.
# Needs /usr/bin/time (Debian package "time"), openssl and python3.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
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
python3 - "$work" "$sign_type" "$signature_file" > request.bin <<'PY'
import json, struct, sys
work, sign_type, signature_file = sys.argv[1:]
request = json.dumps({"action": "signFiles", "content": [
    {"path": work + "/data.bin", "type": sign_type, "sourceFile": work + "/data.p7s",
     "outPutPath": work + "/" + signature_file}]}).encode()
sys.stdout.buffer.write(struct.pack("<I", len(request)) + request)
PY
cat data.bin > /dev/null  # page cache warm for every program timed

# One timed run, appending "seconds peak-KiB" to the file named first.
measure() {
  local results=$1
  shift
  sync
  /usr/bin/time -f "%e %M" -o time.txt "$@"
  cat time.txt >> "$results"
}

# One timed run of the host, appended to host.txt; a failed answer ends the
# benchmark.
measure_host() {
  measure host.txt "$host" chrome-extension://bench/ < request.bin > answer.bin
  if ! tail -c +5 answer.bin | grep -q '"status":true'; then
    echo "signFiles failed: $(tail -c +5 answer.bin)" >&2
    exit 1
  fi
  rm -f "$signature_file"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# "median-seconds median-peak-KiB" of the runs in a results file.
medians() { echo "$(cut -d' ' -f1 "$1" | median) $(cut -d' ' -f2 "$1" | median)"; }

: > host.txt
