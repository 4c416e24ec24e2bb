#!/usr/bin/env python3
"""createCsr "SOFTWARE" with a 2048-bit key through the host, whole process
(exec to exit, framed request in, framed answer out, the pending key pair
written), against `openssl req -new -newkey rsa:2048 -nodes -subj /CN=x
-outform DER`; and createCsrWithVaultCertificate against that openssl command
followed by `openssl cms -encrypt -aes128` of a private key for the same
escrow certificate. Pairs interleaved in the same run; medians and peak
resident memory (/usr/bin/time -v).

    bench/create_csr.py [build folder] [runs]

RSA key generation dominates both sides and varies a lot from key to key
(0.1-0.9 s at 2048 bits), so use at least 20 runs. Target: ratios at most 1.3.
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

PASSWORD = "Señá123Aa"


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


def timed(args, **kwargs):
    """Wall time in ms and peak resident set size in KiB of one run."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-v"] + args, check=True, capture_output=True, **kwargs)
    elapsed = (time.perf_counter() - start) * 1000
    peak = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    return elapsed, peak, result.stdout


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    host = os.path.join(build, "bin", "QuoriSignerHost")
    escrow_cert = os.path.join(build, "test-pki", "person.pem")
    with tempfile.TemporaryDirectory(prefix="quori-bench-") as work:
        home = os.path.join(work, "home")
        os.makedirs(home)
        script = os.path.join(work, "dialogs")
        with open(script, "w", encoding="utf-8") as f:
            f.write(json.dumps(PASSWORD) + "\n")
        env = dict(os.environ, HOME=home, QUORI_DIALOG_SCRIPT=script)
        env.pop("QUORI_DIALOG_RECORD", None)
        with open(escrow_cert) as f:
            escrow_pem = f.read()

        def frame(request):
            body = json.dumps(request).encode()
            return struct.pack("<I", len(body)) + body

        create_csr = frame({"action": "createCsr", "issuingType": "SOFTWARE", "alias": "bench",
                            "keyLength": "2048"})
        escrow = frame({"action": "createCsrWithVaultCertificate", "alias": "bench", "keyLength": "2048",
                        "vaultCertificateBase64": escrow_pem})
        pending = os.path.join(home, "bench.pfxk")

        def host_run(request):
            if os.path.exists(pending):
                os.remove(pending)
            elapsed, peak, out = timed([host, "chrome-extension://bench/"], input=request, env=env)
            answer = json.loads(out[4:])
            if "result" not in answer:
                sys.exit(f"request failed: {answer}")
            return elapsed, peak

        key = os.path.join(work, "openssl.key")

        def openssl_req():
            return timed(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj",
                          "/CN=x", "-outform", "DER", "-out", os.path.join(work, "openssl.csr")])[:2]

        def openssl_escrow():
            t1, m1 = openssl_req()
            t2, m2, _ = timed(["openssl", "cms", "-encrypt", "-aes128", "-binary", "-outform", "DER", "-in", key,
                               "-out", os.path.join(work, "openssl.p7m"), escrow_cert])
            return t1 + t2, max(m1, m2)

        for _ in range(2):
            host_run(create_csr)
            openssl_req()
        pairs = {"createCsr": ([], [], [], []), "escrow": ([], [], [], [])}
        for _ in range(runs):
            for name, request, peer in (("createCsr", create_csr, openssl_req), ("escrow", escrow, openssl_escrow)):
                host_times, host_peaks, peer_times, peer_peaks = pairs[name]
                t, m = host_run(request)
                host_times.append(t)
                host_peaks.append(m)
                t, m = peer()
                peer_times.append(t)
                peer_peaks.append(m)
        for name, peer in (("createCsr SOFTWARE 2048", "openssl req -newkey rsa:2048"),
                           ("createCsrWithVaultCertificate 2048", "openssl req + openssl cms -encrypt -aes128")):
            host_times, host_peaks, peer_times, peer_peaks = pairs["createCsr" if name.startswith("createCsr ")
                                                                   else "escrow"]
            h, o = statistics.median(host_times), statistics.median(peer_times)
            print(f"{name}, {runs} runs: host median {h:.1f} ms (peak {max(host_peaks)} KiB), {peer} median "
                  f"{o:.1f} ms (peak {max(peer_peaks)} KiB), ratio {h / o:.2f} (target <= 1.3)")


if __name__ == "__main__":
    main()
