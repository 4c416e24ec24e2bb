#!/usr/bin/env python3
"""Attached CMS signature of 1 MiB through the host, whole process (exec to
exit, framed request in, framed answer out), against `openssl cms -sign
-binary -nodetach` of the same content with the same key, measured in the
same run, interleaved. Prints both medians and their ratio.

    bench/sign_attached.py [build folder] [CAPI|PKCS11] [runs]

CAPI (default): the key is imported into the user's stores with
quori-certstore (a software key container). PKCS11: the key sits in a
SoftHSM2 token (a software token), the PIN answered by the dialog script.
Target: ratio at most 1.5.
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

SIZE = 1024 * 1024


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    kind = sys.argv[2] if len(sys.argv) > 2 else "CAPI"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 21
    host = os.path.join(build, "bin", "QuoriSignerHost")
    with tempfile.TemporaryDirectory(prefix="quori-bench-") as work:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, ".config"))
        key, cert = os.path.join(work, "signer.key"), os.path.join(work, "signer.pem")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
             "-days", "2", "-subj", "/CN=Quori Bench Signer", "-addext", "basicConstraints=critical,CA:FALSE",
             "-addext", "keyUsage=critical,digitalSignature"])
        request = {"action": "sign", "encoding": "base64", "type": "attached", "hash": "SHA256",
                   "repository": kind}
        if kind == "CAPI":
            p12 = os.path.join(work, "signer.p12")
            run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout",
                 "pass:bench"])
            run([os.path.join(build, "bin", "quori-certstore"), "import-pfx", "--password-stdin", p12],
                input=b"bench\n", env=env)
        elif kind == "PKCS11":
            module = "/usr/lib/softhsm/libsofthsm2.so"
            os.makedirs(os.path.join(work, "tokens"))
            conf = os.path.join(work, "softhsm2.conf")
            with open(conf, "w") as f:
                f.write(f"directories.tokendir = {work}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
            env["SOFTHSM2_CONF"] = conf
            run(["softhsm2-util", "--init-token", "--free", "--label", "bench", "--pin", "1234", "--so-pin",
                 "12345678"], env=env)
            der_key, der_cert = os.path.join(work, "signer.key.der"), os.path.join(work, "signer.der")
            run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key, "-outform", "DER", "-out", der_key])
            run(["openssl", "x509", "-in", cert, "-outform", "DER", "-out", der_cert])
            for path, kind_of in ((der_cert, "cert"), (der_key, "privkey")):
                run(["pkcs11-tool", "--module", module, "--login", "--pin", "1234", "--write-object", path,
                     "--type", kind_of, "--id", "01"], env=env)
            script = os.path.join(work, "dialogs")
            with open(script, "w") as f:
                f.write('"1234"\n')
            env["QUORI_DIALOG_SCRIPT"] = script
            request["provider"] = module
        else:
            sys.exit(f"unknown kind {kind}")

        fingerprint = run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha1"]).stdout.decode()
        request["criteria"] = {"fingerprint": fingerprint.split("=", 1)[1].strip().replace(":", " ").lower()}
        content = os.urandom(SIZE)
        data = os.path.join(work, "data.bin")
        with open(data, "wb") as f:
            f.write(content)
        request["content"] = [{"id": 1, "value": base64.b64encode(content).decode()}]
        body = json.dumps(request).encode()
        frame = struct.pack("<I", len(body)) + body

        def host_run():
            out = subprocess.run([host, "chrome-extension://bench/"], input=frame, capture_output=True, env=env,
                                 check=True).stdout
            return out

        def openssl_run():
            run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-md", "sha256", "-in", data,
                 "-signer", cert, "-inkey", key, "-out", os.path.join(work, "openssl.p7s")])

        # The host's signature must be right before it is timed.
        answer = json.loads(host_run()[4:])
        if "result" not in answer:
            sys.exit(f"sign failed: {answer}")
        signature = os.path.join(work, "host.p7s")
        with open(signature, "wb") as f:
            f.write(base64.b64decode(answer["result"][0]["value"]))
        run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-in", signature, "-out",
             os.path.join(work, "out.bin")])
        with open(os.path.join(work, "out.bin"), "rb") as f:
            if f.read() != content:
                sys.exit("the signed content differs")

        host_times, openssl_times = [], []
        for _ in range(3):
            host_run()
            openssl_run()
        for _ in range(runs):
            start = time.perf_counter()
            host_run()
            host_times.append((time.perf_counter() - start) * 1000)
            start = time.perf_counter()
            openssl_run()
            openssl_times.append((time.perf_counter() - start) * 1000)
        h, o = statistics.median(host_times), statistics.median(openssl_times)
        print(f"sign, 1 MiB attached CMS, {kind} key, {runs} runs: host median {h:.1f} ms, "
              f"openssl cms -sign median {o:.1f} ms, ratio {h / o:.2f} (target <= 1.5)")


if __name__ == "__main__":
    main()
