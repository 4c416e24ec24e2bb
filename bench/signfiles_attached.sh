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
sign_type=attached
signature_file=data.bin.attach.p7s
. "$(dirname "$0")/signfiles_common.sh"

: > dgst.txt
: > cp.txt
for _ in $(seq "$runs"); do
  measure dgst.txt openssl dgst -sha256 -out digest.txt data.bin
  measure cp.txt cp data.bin copy.bin
  rm -f copy.bin
  measure_host
done

read -r dgst_time dgst_rss < <(medians dgst.txt)
read -r cp_time cp_rss < <(medians cp.txt)
read -r host_time host_rss < <(medians host.txt)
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
