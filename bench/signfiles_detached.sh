#!/usr/bin/env bash
# Detached signature file of a large data file through the host, whole
# process: the host now reads the data file once to check the signature's
# message digest. Against `openssl dgst -sha256` of the same file in the same
# run (the work the check cannot avoid), pairs interleaved, medians.
#
#   bench/signfiles_detached.sh [build folder] [size in MiB] [runs]
#
# Target: time at most 1.5 times the digest's; peak resident memory small.
# Needs /usr/bin/time (Debian package "time"), openssl and python3.
sign_type=detached
signature_file=data.bin.detached.p7s
. "$(dirname "$0")/signfiles_common.sh"

: > dgst.txt
for _ in $(seq "$runs"); do
  measure dgst.txt openssl dgst -sha256 -out /dev/null data.bin
  measure_host
done

read -r dgst_time dgst_rss < <(medians dgst.txt)
read -r host_time host_rss < <(medians host.txt)
awk -v dt="$dgst_time" -v dr="$dgst_rss" -v ht="$host_time" -v hr="$host_rss" -v mib="$size_mib" -v n="$runs" 'BEGIN {
  printf "detached signature file of %d MiB, median of %d runs\n", mib, n
  printf "  openssl dgst:  %6.2f s   peak RSS %7.1f MiB\n", dt, dr / 1024
  printf "  signFiles:     %6.2f s   peak RSS %7.1f MiB\n", ht, hr / 1024
  ratio = dt > 0 ? ht / dt : 0
  printf "  time ratio:    %.2f (target <= 1.50)\n", ratio
}'
