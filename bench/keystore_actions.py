#!/usr/bin/env python3
"""The keystore actions through the host, whole process (exec to exit, framed
request in, framed answer out), against their natural peers measured in the
same run, pairs interleaved. Prints medians, ratios and peak memory
(maximum resident set size, from /usr/bin/time).

    bench/keystore_actions.py [build folder] [runs] [sizes]

- repoGenarateCsr "REPO" 2048 bits against `openssl req -new -newkey
  rsa:2048 -nodes` (target: ratio at most 1.3);
- importCertificate, repoChangePassword and repoRemoveCertificate on a
  keystore of 10, 100 and 1,000 entries against `keytool -list` of the same
  keystore (decrypted); each action should stay below keytool.
"""
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ENTRY_PASSWORD = "Senha-Atual1"


def framed(request):
    body = json.dumps(request).encode()
    return struct.pack("<I", len(body)) + body


def answer_of(output):
    length = struct.unpack("<I", output[:4])[0]
    return json.loads(output[4:4 + length])


def timed(args, env=None, stdin=b""):
    """Seconds, peak resident kB and standard output of one run."""
    with tempfile.NamedTemporaryFile() as stats:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats.name] + args, input=stdin,
                              capture_output=True, env=env)
        seconds = time.perf_counter() - start
        peak = int(open(stats.name).read().split()[-1])
    if done.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {done.stderr.decode(errors='replace')}")
    return seconds, peak, done.stdout


class Host:
    def __init__(self, build, home):
        self.path = os.path.join(build, "bin", "QuoriSignerHost")
        self.home = home

    def env(self, dialogs):
        script = os.path.join(self.home, "dialogs")
        with open(script, "w") as f:
            f.write("".join(json.dumps(line) + "\n" for line in dialogs))
        return dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                    QUORI_DIALOG_SCRIPT=script, LC_ALL="C.UTF-8")

    def run(self, request, dialogs, expect):
        seconds, peak, out = timed([self.path, "chrome-extension://bench/"], self.env(dialogs), framed(request))
        got = answer_of(out)
        if "result" not in got or (expect is not None and got["result"] != expect):
            raise RuntimeError(f"{request['action']}: {got}")
        return seconds, peak


def report(name, ours, peer, peer_name):
    a, b = statistics.median(t for t, _ in ours), statistics.median(t for t, _ in peer)
    print(f"{name:<34} {a * 1000:8.1f} ms  {peer_name} {b * 1000:8.1f} ms  ratio {a / b:5.2f}  "
          f"peak {max(m for _, m in ours) / 1024:6.1f} MiB / {max(m for _, m in peer) / 1024:6.1f} MiB")


def bench_request(build, runs, work):
    home = os.path.join(work, "request-home")
    os.makedirs(home)
    host = Host(build, home)
    request = {"action": "repoGenarateCsr", "repository": "REPO", "hash": "SHA256", "alias": "bench",
               "keyLength": "2048"}
    ours, peer = [], []
    for _ in range(runs):
        ours.append(host.run(request, [], None))
        peer.append(timed(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "/dev/null",
                           "-subj", "/CN=x", "-outform", "DER", "-out", "/dev/null"])[:2])
    report("repoGenarateCsr REPO 2048", ours, peer, "openssl req")


def bench_entries(build, runs, work, count):
    template = os.path.join(work, f"home-{count}")
    os.makedirs(template)
    env = dict(os.environ, HOME=template, XDG_CONFIG_HOME=os.path.join(template, ".config"))
    plain = os.path.join(work, f"plain-{count}.jks")
    filled = subprocess.run([os.path.join(build, "bin", "bench_fill_keystore"), str(count), ENTRY_PASSWORD, plain],
                            env=env, check=True, capture_output=True, text=True).stdout.split("\n")
    store_password, fingerprints = filled[0], [f for f in filled[1:] if f]
    target = fingerprints[len(fingerprints) // 2]
    p12 = os.path.join(work, "import.p12")
    if not os.path.exists(p12):
        key, cert = os.path.join(work, "import.key"), os.path.join(work, "import.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=Importado"], check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-out", p12, "-passout",
                        "pass:bench"], check=True, capture_output=True)
    actions = {
        "importCertificate": ({"action": "importCertificate", "repository": "REPO",
                               "requireCompleteChain": "false"}, [[p12, "bench"], "Nova-Senha1"], "true"),
        "repoChangePassword": ({"action": "repoChangePassword", "criteria": {"fingerprint": target}},
                               [ENTRY_PASSWORD, "Nova-Senha1"], True),
        "repoRemoveCertificate": ({"action": "repoRemoveCertificate", "fingerprint": target}, [ENTRY_PASSWORD],
                                  True),
    }
    results = {name: [] for name in actions}
    keytool = []
    home = os.path.join(work, "run-home")
    for _ in range(runs):
        for name, (request, dialogs, expect) in actions.items():
            shutil.rmtree(home, ignore_errors=True)
            shutil.copytree(template, home, symlinks=True)
            results[name].append(Host(build, home).run(request, dialogs, expect))
        keytool.append(timed(["keytool", "-list", "-keystore", plain, "-storetype", "JKS", "-storepass",
                              store_password])[:2])
    for name in actions:
        report(f"{name} ({count} entries)", results[name], keytool, "keytool -list")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    sizes = [int(s) for s in (sys.argv[3] if len(sys.argv) > 3 else "10,100,1000").split(",")]
    with tempfile.TemporaryDirectory(prefix="quori-bench-") as work:
        bench_request(build, runs, work)
        for count in sizes:
            bench_entries(build, max(5, runs // 2), work, count)


if __name__ == "__main__":
    main()
