#!/usr/bin/env bash
# Attached signature of a large file through the host, whole process: peak
# resident memory and wall time, against three yardsticks timed in the same
# run, each run interleaving the four: `openssl dgst -sha256` of the file (the
# digest the host checks), `cp` of it (read the file once, write it once) and
# `dd conv=fsync` of it (the same copy, on disk before it ends, as the host's
# signature is before it answers: the work the host cannot avoid).
#
#   bench/signfiles_attached.sh [build folder] [size in MiB] [runs]
#
# Targets: peak resident memory under 64 MiB, time at most twice that of the
# copy on disk. The digest and the plain copy are shown beside it: their
# distance to the copy on disk is what the flush costs.
# Needs /usr/bin/time (Debian package "time"), openssl and python3.
sign_type=attached
signature_file=data.bin.attach.p7s
. "$(dirname "$0")/signfiles_common.sh"

: > dgst.txt
: > cp.txt
: > dd.txt
for _ in $(seq "$runs"); do
  measure dgst.txt openssl dgst -sha256 -out digest.txt data.bin
  measure cp.txt cp data.bin copy.bin
  rm -f copy.bin
  measure dd.txt dd if=data.bin of=copy.bin bs=1M conv=fsync status=none
  rm -f copy.bin
  measure_host
done

read -r dgst_time dgst_rss < <(medians dgst.txt)
read -r cp_time cp_rss < <(medians cp.txt)
read -r dd_time dd_rss < <(medians dd.txt)
read -r host_time host_rss < <(medians host.txt)
awk -v dt="$dgst_time" -v dr="$dgst_rss" -v ct="$cp_time" -v cr="$cp_rss" -v st="$dd_time" -v sr="$dd_rss" -v ht="$host_time" -v hr="$host_rss" -v mib="$size_mib" -v n="$runs" 'BEGIN {
  printf "attached signature of %d MiB, median of %d runs\n", mib, n
  printf "  openssl dgst -sha256: %6.2f s   peak RSS %7.1f MiB\n", dt, dr / 1024
  printf "  cp:                   %6.2f s   peak RSS %7.1f MiB\n", ct, cr / 1024
  printf "  dd conv=fsync:        %6.2f s   peak RSS %7.1f MiB\n", st, sr / 1024
  printf "  signFiles:            %6.2f s   peak RSS %7.1f MiB\n", ht, hr / 1024
  printf "  ratio to openssl dgst: %.2f\n", (dt > 0 ? ht / dt : 0)
  printf "  ratio to cp:           %.2f\n", (ct > 0 ? ht / ct : 0)
  sratio = st > 0 ? ht / st : 0
  printf "  ratio to dd conv=fsync: %.2f (target <= 2.00): %s\n", sratio, (sratio <= 2 ? "met" : "MISSED")
  printf "  peak RSS target < 64 MiB: %s\n", (hr / 1024 < 64 ? "met" : "MISSED")
}'
