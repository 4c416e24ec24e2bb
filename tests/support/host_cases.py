"""What the Python cases that drive the built host share: their command line
(--host BUILT_HOST --pki TEST_PKI_FOLDER, read by main() into ARGS), the test
PKI's files, the peers they call (openssl, strace) and a signer of their own
for signFiles."""

import argparse
import base64
import os
import subprocess
import sys
import unittest

# The command line's host and PKI folder, absolute; set by main().
ARGS = argparse.Namespace(host=None, pki=None)

# The password of the test PKI's PKCS#12 files.
PKI_PASSWORD = "quori-test"


def pki(name):
    """A file of the test PKI."""
    return os.path.join(ARGS.pki, name)


def openssl(*args):
    """What `openssl ARGS` writes; fails the case when it fails."""
    run = subprocess.run(["openssl"] + list(args), capture_output=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError("openssl %s: %s" % (" ".join(args), run.stderr.decode()))
    return run.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Signer:
    """A key of the user's own and CMS signatures made with it."""

    def __init__(self, folder):
        self.key = os.path.join(folder, "signer.key")
        self.certificate = os.path.join(folder, "signer.pem")
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-subj", "/CN=Quori signer", "-days", "2", "-keyout", self.key,
                "-out", self.certificate)

    def sign(self, data, out):
        """A detached CMS SignedData (DER) over the file data, written to out."""
        openssl("cms", "-sign", "-binary", "-outform", "DER", "-in", data, "-signer",
                self.certificate, "-inkey", self.key, "-out", out)
        return read(out)

    def item(self, data, out, kind="detached"):
        """A signFiles item writing a fresh signature of kind of data to out
        (a detached signature as its value)."""
        signature = openssl("cms", "-sign", "-binary", "-outform", "DER", "-in", data,
                            "-signer", self.certificate, "-inkey", self.key)
        return {"path": data, "type": kind, "outPutPath": out,
                "value": base64.b64encode(signature).decode()}


def strace(*options):
    """The command that runs the host under strace with options."""
    return ["strace", "-f", "-qq", *options]


def main():
    """Reads --host and --pki into ARGS and runs the calling module's cases
    (the other arguments go to unittest)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--pki", required=True)
    parsed, rest = parser.parse_known_args()
    ARGS.host = os.path.abspath(parsed.host)
    ARGS.pki = os.path.abspath(parsed.pki)
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
