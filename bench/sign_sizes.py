#!/usr/bin/env python3
"""sign through the host at the browsers' sizes, whole process (exec to exit,
framed request in, framed answer out), against `openssl cms -sign -binary` of
the same content, same kind (attached or detached) and same key, measured in
the same run, interleaved. Prints medians of time and of peak resident memory
(/usr/bin/time) for both, the ratios of the medians, and the median of the
ratios round by round (a round's two runs are the closest in time, on a
machine whose processors are not all equally fast at every moment).

    bench/sign_sizes.py [build folder] [runs]

Cases: attached 700 KiB (the largest whose answer fits the browsers' 1 MiB
message limit), detached 10 MiB and 30 MiB. The key is a software key in the
user's stores (quori-certstore import-pfx).
Targets: attached at most 1.2x openssl, detached at most 2.0x; peak memory at
most 4x the content + 16 MiB.
"""
import base64
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

CASES = (("attached", 700 * 1024, 1.2), ("detached", 10 * 1024 * 1024, 2.0),
         ("detached", 30 * 1024 * 1024, 2.0))


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


def timed(args, stdin_path, env, work):
    """Seconds (wall) and peak KiB (by /usr/bin/time) of one run; standard output kept."""
    report = os.path.join(work, "time.txt")
    out = os.path.join(work, "stdout.bin")
    with open(stdin_path, "rb") as fin, open(out, "wb") as fout:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + args, stdin=fin, stdout=fout,
                       env=env, check=True)
        seconds = time.perf_counter() - start
    with open(report) as f:
        kib = f.read().split()[-1]
    return seconds, int(kib), out


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    host = os.path.join(build, "bin", "QuoriSignerHost")
    with tempfile.TemporaryDirectory(prefix="quori-bench-") as work:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, ".config"))
        key, cert = os.path.join(work, "signer.key"), os.path.join(work, "signer.pem")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
             "-days", "2", "-subj", "/CN=Quori Bench Signer", "-addext", "basicConstraints=critical,CA:FALSE",
             "-addext", "keyUsage=critical,digitalSignature"])
        p12 = os.path.join(work, "signer.p12")
        run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", "pass:bench"])
        run([os.path.join(build, "bin", "quori-certstore"), "import-pfx", "--password-stdin", p12],
            input=b"bench\n", env=env)
        fingerprint = run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha1"]).stdout.decode()
        criteria = {"fingerprint": fingerprint.split("=", 1)[1].strip().replace(":", " ").lower()}

        for kind, size, target in CASES:
            content = os.urandom(size)
            data = os.path.join(work, "data.bin")
            with open(data, "wb") as f:
                f.write(content)
            request = {"action": "sign", "encoding": "base64", "type": kind, "hash": "SHA256",
                       "repository": "CAPI", "criteria": criteria,
                       "content": [{"id": 1, "value": base64.b64encode(content).decode()}]}
            body = json.dumps(request).encode()
            frame_path = os.path.join(work, "request.bin")
            with open(frame_path, "wb") as f:
                f.write(struct.pack("<I", len(body)) + body)
            host_args = [host, "chrome-extension://bench/"]
            openssl_args = ["openssl", "cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256", "-in", data,
                            "-signer", cert, "-inkey", key, "-out", os.path.join(work, "openssl.p7s")]
            if kind == "attached":
                openssl_args.insert(3, "-nodetach")

            # The host's signature must be right before it is timed.
            _, _, out = timed(host_args, frame_path, env, work)
            with open(out, "rb") as f:
                answer = json.loads(f.read()[4:])
            if "result" not in answer:
                sys.exit(f"sign failed: {str(answer)[:300]}")
            signature = os.path.join(work, "host.p7s")
            with open(signature, "wb") as f:
                f.write(base64.b64decode(answer["result"][0]["value"]))
            verify = ["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-in", signature,
                      "-out", os.path.join(work, "out.bin")]
            if kind == "detached":
                verify += ["-content", data]
            run(verify)

            host_times, host_rss, openssl_times, openssl_rss = [], [], [], []
            for _ in range(2):
                timed(host_args, frame_path, env, work)
                timed(openssl_args, "/dev/null", env, work)
            for _ in range(runs):
                t, m, _ = timed(host_args, frame_path, env, work)
                host_times.append(t)
                host_rss.append(m)
                t, m, _ = timed(openssl_args, "/dev/null", env, work)
                openssl_times.append(t)
                openssl_rss.append(m)
            h, o = statistics.median(host_times), statistics.median(openssl_times)
            hm, om = statistics.median(host_rss) / 1024, statistics.median(openssl_rss) / 1024
            # Each round's host run against the peer's run of the same round:
            # holds when the machine's speed drifts between rounds.
            by_round = statistics.median(a / b for a, b in zip(host_times, openssl_times))
            limit = 4 * size / 1048576 + 16
            print(f"sign {kind} {size / 1048576:.2f} MiB, {runs} runs: host {h * 1000:.0f} ms "
                  f"{hm:.1f} MiB, openssl cms -sign {o * 1000:.0f} ms {om:.1f} MiB, ratio {h / o:.2f}, "
                  f"round by round {by_round:.2f} "
                  f"(target <= {target}), memory {'met' if hm <= limit else 'MISSED'} (<= {limit:.0f} MiB)")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
