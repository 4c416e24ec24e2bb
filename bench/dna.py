#!/usr/bin/env python3
"""dna through the host, whole process (exec to exit), against a getVersion
round trip (the host's fixed cost) in the same run: pairs interleaved, medians,
and the peak memory of one run of each (/usr/bin/time -v).

    bench/dna.py [build folder] [pairs]

Target: dna at most 1.5 times getVersion.
"""
import json
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def frame(request):
    body = json.dumps(request).encode()
    return struct.pack("<I", len(body)) + body


def timed(args, env, data):
    start = time.perf_counter()
    out = subprocess.run(args, input=data, capture_output=True, env=env, check=True).stdout
    return (time.perf_counter() - start) * 1000, out


def peak_kib(args, env, data):
    run = subprocess.run(["/usr/bin/time", "-v"] + args, input=data, capture_output=True, env=env,
                         check=True)
    return int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    host = [os.path.join(build, "bin", "QuoriSignerHost"), "chrome-extension://bench/"]
    dna, version = frame({"action": "dna", "driverLetter": "C"}), frame({"action": "getVersion"})
    with tempfile.TemporaryDirectory(prefix="quori-bench-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        _, out = timed(host, env, dna)
        answer = json.loads(out[4:])
        if "result" not in answer:
            sys.exit(f"dna failed: {answer}")
        dna_times, version_times = [], []
        for _ in range(pairs):
            dna_times.append(timed(host, env, dna)[0])
            version_times.append(timed(host, env, version)[0])
        dna_median, version_median = statistics.median(dna_times), statistics.median(version_times)
        print(f"dna ({len(answer['result'] or [])} addresses), {pairs} interleaved pairs: "
              f"median {dna_median:.2f} ms; getVersion median {version_median:.2f} ms; "
              f"ratio {dna_median / version_median:.2f} (target <= 1.5)")
        print(f"peak memory: dna {peak_kib(host, env, dna)} KiB, "
              f"getVersion {peak_kib(host, env, version)} KiB")


if __name__ == "__main__":
    main()
