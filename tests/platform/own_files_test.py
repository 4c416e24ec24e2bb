#!/usr/bin/env python3
"""The host's own files, through the built host with a private home: what
stands where it keeps a file is read only when it is a regular file of a
bounded size; two hosts importing one archive into the stores at once leave
one certificate and one key container; an alias that would name a file
showing otherwise than it is named is refused before any file is written.

Each run has a wall-time guard (a host that never answers fails the row), and
the rows about reading without end are measured with /usr/bin/time: peak
memory within a bound far below what reading /dev/zero takes.

Usage: own_files_test.py --host BUILT_HOST [--sanitized]
"""

import argparse
import base64
import fcntl
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from flock_waiters import waiting_for  # noqa: E402
from private_home import framed_answer, host_output, start_host  # noqa: E402

ARGS = None

PASSWORD = "Senha123"
DEFAULT_PROVIDERS = [{"provider": "Microsoft Enhanced RSA and AES Cryptographic Provider"}]


class Host:
    """A private home for the host and the means to ask it."""

    def __init__(self, home, name="host"):
        self.home = home
        # Beside the home, one for each host that runs at the same time.
        self.script = os.path.join(os.path.dirname(home), name + "-dialogs")

    def environment(self, script_lines=()):
        with open(self.script, "w") as out:
            for line in script_lines:
                out.write(json.dumps(line) + "\n")
        return {"PATH": "/usr/bin:/bin", "HOME": self.home,
                "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                "QUORI_DIALOG_SCRIPT": self.script,
                "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""),
                "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "")}

    def start(self, request, script_lines=(), measured=None):
        """The host started on request (its answer read by finish); measured
        names a file /usr/bin/time writes the peak memory to."""
        command = [ARGS.host, "chrome-extension://quori/"]
        if measured:
            command = ["/usr/bin/time", "-f", "%M", "-o", measured] + command
        return start_host(command, request, self.environment(script_lines), self.home)

    @staticmethod
    def finish(process):
        """The answer of a started host as a JSON value; fails on a hang."""
        out, status = host_output(process, ARGS.hang_seconds)
        answer = framed_answer(out) if status == 0 else None
        if answer is None:
            raise AssertionError("no framed answer: %r" % out[:200])
        return answer

    def ask(self, request, script_lines=()):
        return self.finish(self.start(request, script_lines))


def files_under(root):
    """Every path under root (relative), folders included."""
    found = set()
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


class OwnFilesTest(unittest.TestCase):

    def setUp(self):
        self.sandbox = tempfile.mkdtemp(prefix="quori-own-files-")
        self.addCleanup(shutil.rmtree, self.sandbox, True)
        self.home = os.path.join(self.sandbox, "home")
        os.makedirs(os.path.join(self.home, ".config"))
        self.data = os.path.join(self.home, ".quori-signer")
        os.makedirs(self.data)
        self.host = Host(self.home)

    def place(self, path, what):
        """Puts a FIFO, a link to one or a link to a device at path."""
        if what == "a FIFO":
            os.mkfifo(path)
        elif what == "a link to a FIFO":
            os.mkfifo(os.path.join(self.sandbox, "fifo"))
            os.symlink(os.path.join(self.sandbox, "fifo"), path)
        elif what == "a link to /dev/zero":
            os.symlink("/dev/zero", path)
        else:
            raise ValueError(what)

    def clear(self, path):
        for name in (path, os.path.join(self.sandbox, "fifo")):
            if os.path.lexists(name):
                os.unlink(name)

    def test_registry_text_that_is_no_regular_file_is_not_read(self):
        documents = os.path.join(self.home, "Documents")
        downloads = os.path.join(self.home, "Baixados")
        registry = os.path.join(self.data, "registry.reg")
        user_dirs = os.path.join(self.home, ".config", "user-dirs.dirs")
        for what in ("a FIFO", "a link to a FIFO", "a link to /dev/zero"):
            for path in (registry, user_dirs):
                with self.subTest(what=what, file=os.path.basename(path)):
                    self.place(path, what)
                    try:
                        measured = os.path.join(self.sandbox, "time.txt")
                        answer = self.host.finish(self.host.start({"action": "listCsp"},
                                                                  measured=measured))
                        self.assertEqual(answer, {"result": DEFAULT_PROVIDERS})
                        with open(measured) as f:
                            peak_mib = int(f.read().split()[-1]) / 1024
                        self.assertLessEqual(peak_mib, ARGS.mebibytes)
                        self.assertEqual(self.host.ask({"action": "getDownload"}),
                                         {"result": documents})
                    finally:
                        self.clear(path)
        # Read again once it is a regular file.
        with open(registry, "w") as out:
            out.write("[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main]\n"
                      "\"Default Download Directory\"=\"%s\"\n" % downloads)
        self.assertEqual(self.host.ask({"action": "getDownload"}), {"result": downloads})

    def test_a_registry_text_over_its_bound_is_not_read(self):
        registry = os.path.join(self.data, "registry.reg")
        with open(registry, "w") as out:
            out.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\"
                      "Provider\\Mine]\n")
            out.write((";" + "c" * 1022 + "\n") * (4 * 1024 + 1))
        self.assertEqual(self.host.ask({"action": "listCsp"}), {"result": DEFAULT_PROVIDERS})
        os.truncate(registry, 4 * 1024 * 1024)
        self.assertEqual(self.host.ask({"action": "listCsp"}), {"result": [{"provider": "Mine"}]})

    def test_store_files_and_waiting_key_pairs_that_are_no_regular_files_fail_at_once(self):
        my = os.path.join(self.data, "certificates", "MY")
        os.makedirs(my)
        certificate = os.path.join(my, "0" * 40 + ".cer")
        key_pair = os.path.join(self.home, "a.pfxk")
        issued = base64_certificate(self.sandbox)
        install = {"action": "installCertificate", "issuingType": "SOFTWARE", "alias": "a",
                   "certificatePem": issued}
        for what in ("a FIFO", "a link to a FIFO", "a link to /dev/zero"):
            with self.subTest(what=what, file="a certificate of MY"):
                self.place(certificate, what)
                try:
                    answer = self.host.ask({"action": "listCertificates", "repository": "CAPI",
                                            "provider": ""})
                    self.assertIn("The file type being saved or retrieved has been blocked.",
                                  answer.get("error", ""))
                finally:
                    self.clear(certificate)
            with self.subTest(what=what, file="a.pfxk"):
                self.place(key_pair, what)
                try:
                    answer = self.host.ask(install, [PASSWORD])
                    self.assertIn("a.pfxk (it is not a regular file)", answer.get("error", ""))
                    self.assertTrue(os.path.lexists(key_pair))
                finally:
                    self.clear(key_pair)

    def test_two_imports_of_one_archive_into_the_stores_leave_one_key(self):
        archive = os.path.join(self.sandbox, "a.p12")
        key = os.path.join(self.sandbox, "a.key")
        pem = os.path.join(self.sandbox, "a.pem")
        # An end-entity certificate: the test of presence looks at those.
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Two tabs",
                "-addext", "basicConstraints=critical,CA:FALSE", "-days", "30",
                "-keyout", key, "-out", pem)
        openssl("pkcs12", "-export", "-in", pem, "-inkey", key, "-out", archive,
                "-passout", "pass:" + PASSWORD)
        my = os.path.join(self.data, "certificates", "MY")
        os.makedirs(my, mode=0o700)
        containers = os.path.join(self.data, "keys", "user")
        request = {"action": "importCertificate", "repository": "CAPI"}
        script = [[archive, PASSWORD], "Nova1234"]

        # Both hosts start while another holder has the store, and both have
        # found the archive absent before it lets go.
        lock = os.open(os.path.join(my, ".lock"), os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
            first = Host(self.home, "first").start(request, script)
            second = Host(self.home, "second").start(request, script)
            deadline = time.monotonic() + ARGS.hang_seconds
            while waiting_for(os.path.join(my, ".lock")) < 2 and time.monotonic() < deadline:
                if first.poll() is not None or second.poll() is not None:
                    break
                time.sleep(0.05)
        finally:
            os.close(lock)
        answers = sorted([Host.finish(first), Host.finish(second)], key=json.dumps)
        self.assertEqual(answers, [{"error": {"id": "8", "message": "Certificado já existe"}},
                                   {"result": "true"}])
        self.assertEqual(len([n for n in os.listdir(my) if n.endswith(".cer")]), 1)
        self.assertEqual(len([n for n in os.listdir(containers) if n != ".lock"]), 1)

    def test_aliases_that_would_not_show_as_they_are_name_no_file(self):
        aliases = ["\u3164", "\u2800", "inv\ufe0foice", "a\u034fb", "invoice\u00a0", " ",
                   "\u115f", "\u3000", "invoice ", "\u00a0a"]
        # An unpaired surrogate as the request spells it; json.dumps would
        # write a lone surrogate the same way.
        raw_surrogate = b'{"action":"createCsr","issuingType":"SOFTWARE","alias":"\\udc00x",' \
                        b'"keyLength":"1024"}'
        before = files_under(self.home)
        for alias in aliases + [raw_surrogate]:
            with self.subTest(alias=alias):
                if isinstance(alias, bytes):
                    answer = ask_raw(self.host, alias, [PASSWORD])
                else:
                    answer = self.host.ask({"action": "createCsr", "issuingType": "SOFTWARE",
                                            "alias": alias, "keyLength": "1024"}, [PASSWORD])
                self.assertEqual(answer, {"error": "Alias inválido"})
                self.assertEqual(files_under(self.home), before)
        # A name of other letters is taken.
        answer = self.host.ask({"action": "createCsr", "issuingType": "SOFTWARE",
                                "alias": "Fatura-José", "keyLength": "1024"}, [PASSWORD])
        self.assertIn("result", answer)
        self.assertTrue(os.path.isfile(os.path.join(self.home, "Fatura-José.pfxk")))


def ask_raw(host, body, script_lines):
    """The answer to a request given as its bytes."""
    process = subprocess.Popen([ARGS.host, "chrome-extension://quori/"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=host.home,
                               env=host.environment(script_lines))
    process.stdin.write(struct.pack("<I", len(body)) + body)
    process.stdin.close()
    process.stdin = None  # all sent: communicate() in finish() sends nothing
    return Host.finish(process)


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True, timeout=120)


def base64_certificate(folder):
    """Base64 of a self-signed certificate's DER."""
    key = os.path.join(folder, "issued.key")
    pem = os.path.join(folder, "issued.pem")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Issued",
            "-days", "30", "-keyout", key, "-out", pem)
    der = subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return base64.b64encode(der).decode()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--sanitized", action="store_true")
    ARGS, rest = parser.parse_known_args()
    ARGS.host = os.path.abspath(ARGS.host)
    ARGS.mebibytes = 512 if ARGS.sanitized else 256
    ARGS.hang_seconds = 60 if ARGS.sanitized else 20
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
