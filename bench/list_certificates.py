#!/usr/bin/env python3
"""listCertificates of the personal store through the host, whole process
(exec to exit), with 50 and 500 certificates in the store, each issued
under the test PKI's CAs (so every listed certificate gets its chain). In the
same run, as yardsticks: a getVersion round trip (the host's fixed cost),
`quori-certstore list MY` (reading the same store) and the peer,
`openssl storeutl -noout -text` of a PEM file holding the same certificates
(each pair interleaved). Prints medians, the ratio of the medians to the
peer, and the median of the ratios round by round: the processors of a shared
machine are not all equally fast at every moment, and a round's two runs are
the closest in time.

    bench/list_certificates.py [build folder] [runs]

Target: at 500 certificates, at most 0.3x the peer.
"""
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def frame(request):
    body = json.dumps(request).encode()
    return struct.pack("<I", len(body)) + body


def timed(args, env, data=b""):
    start = time.perf_counter()
    out = subprocess.run(args, input=data, capture_output=True, env=env, check=True).stdout
    return (time.perf_counter() - start) * 1000, out


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    bin_dir = os.path.join(build, "bin")
    host, tool = os.path.join(bin_dir, "QuoriSignerHost"), os.path.join(bin_dir, "quori-certstore")
    pki = os.path.join(build, "test-pki")
    listing, version = frame({"action": "listCertificates", "repository": "CAPI"}), frame({"action": "getVersion"})
    for count in (50, 500):
        with tempfile.TemporaryDirectory(prefix="quori-bench-") as work:
            env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, ".config"))
            leaves = os.path.join(work, "leaves.pem")
            subprocess.run([os.path.join(bin_dir, "bench_make_certificates"), str(count),
                            os.path.join(pki, "issuing.pem"), os.path.join(pki, "issuing.key.pem"), leaves],
                           check=True)
            for store, name in (("ROOT", "root.pem"), ("CA", "intermediate.pem"), ("CA", "issuing.pem")):
                subprocess.run([tool, "add", store, os.path.join(pki, name)], env=env, check=True,
                               capture_output=True)
            subprocess.run([tool, "add", "MY", leaves], env=env, check=True, capture_output=True)

            _, out = timed([host, "chrome-extension://bench/"], env, listing)
            answer = json.loads(out[4:])
            if len(answer.get("result") or []) != count or any("Chain" not in c for c in answer["result"]):
                sys.exit(f"listing of {count} certificates failed: {str(answer)[:300]}")
            peer = ["openssl", "storeutl", "-noout", "-text", leaves]
            host_times, version_times, tool_times, peer_times = [], [], [], []
            for _ in range(runs):
                host_times.append(timed([host, "chrome-extension://bench/"], env, listing)[0])
                version_times.append(timed([host, "chrome-extension://bench/"], env, version)[0])
                tool_times.append(timed([tool, "list", "MY"], env)[0])
                peer_times.append(timed(peer, env)[0])
            ratio = statistics.median(host_times) / statistics.median(peer_times)
            # Each round's host run against the peer's run of the same round:
            # holds when the machine's speed drifts between rounds.
            by_round = statistics.median(h / p for h, p in zip(host_times, peer_times))
            print(f"listCertificates, {count:5d} certificates, {runs} runs: host median "
                  f"{statistics.median(host_times):8.1f} ms; getVersion {statistics.median(version_times):5.1f} ms; "
                  f"quori-certstore list MY {statistics.median(tool_times):8.1f} ms; "
                  f"openssl storeutl {statistics.median(peer_times):8.1f} ms; ratio {ratio:.2f}, "
                  f"round by round {by_round:.2f}"
                  + ("  (target <= 0.3)" if count == 500 else ""))


if __name__ == "__main__":
    main()
