#!/usr/bin/env python3
"""Nothing a page or a save dialog names is written into the host's own
folders, judged on the folder written into when it is written, through the
built host with a private home:

- signFiles, held by strace right after it begins to read the data file (its
  first check is behind it, its write ahead), meets a folder of the host's
  made meanwhile (the key containers' folder, the keystore's folder of a
  fresh home), or a folder of the user's renamed into the keystore's place
  while its signature is being written: refused, nothing written there;
- a relative home folder leaves the host's folders unresolved: refused;
- repoExportCertificate refuses a target in the host's folders (the keystore,
  a secret piece, the keystore through a folder link, a store's folder) and a
  waiting key pair's name, before any file is written, and logs why.

The folders are made (or renamed) by the test itself while the host is held,
as another host (repoGenarateCsr "CAPI" or "REPO") would make them: the same
folder at the same moment, every run.

Usage: host_folders_test.py --host BUILT_HOST --pki TEST_PKI_FOLDER
"""

import hashlib
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from host_cases import ARGS, PKI_PASSWORD, Signer, main, openssl, pki, read  # noqa: E402
from private_home import ANSWER_SECONDS, PrivateHome  # noqa: E402


PASSWORD = "Senha-Um1"
IN_HOST_FOLDER = "Arquivo de saída não pode ser gravado nas pastas do próprio assinador."
PIECE = os.path.join(".config", "Quorivane", "504752455050")
KEYSTORE = os.path.join(".Quorivane", "repo.jks")


def tree(root):
    """Every entry under root (links not followed) with what it holds: a
    file's SHA-256, a link's target, "folder"."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                found[relative] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                found[relative] = "folder"
            else:
                found[relative] = hashlib.sha256(read(path)).hexdigest()
    return found


class Home(PrivateHome):

    def __init__(self):
        super().__init__(ARGS.host, "quori-host-folders-")

    def held(self, request, data, act):
        """The answer of the host to request, run under strace, which stops
        it (SIGSTOP) after every read it makes; act() runs once, while the
        host is stopped after its first read of the file data (its first
        check of the output is behind it, the output not yet named). Fails
        when the host never stops there."""
        trace = self.file("trace-%d" % (self.runs + 1))
        wrapper = ["strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=read",
                   "-e", "inject=read:signal=SIGSTOP"]
        process = self.start(request, wrapper=wrapper)
        acted = False
        continued = 0  # stops answered so far
        deadline = time.monotonic() + ANSWER_SECONDS
        while process.poll() is None and time.monotonic() < deadline:
            text = read(trace).decode(errors="replace") if os.path.exists(trace) else ""
            stops = text.count("--- stopped by SIGSTOP ---")
            if stops <= continued:
                time.sleep(0.005)
                continue
            if not acted and "read(" in text and "<%s>" % data in text:
                act()
                acted = True
            continued = stops
            for host in self.children(process.pid):
                os.kill(host, signal.SIGCONT)
        answer = self.answer(process)
        if not acted:
            raise AssertionError("the host was never held reading " + data)
        return answer

    @staticmethod
    def children(pid):
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                return [int(child) for child in f.read().split()]
        except FileNotFoundError:
            return []

    def import_pkcs12(self, name="person"):
        answer = self.ask({"action": "importCertificate", "repository": "REPO"},
                          [[pki(name + ".p12"), PKI_PASSWORD], PASSWORD])
        assert answer == {"result": "true"}, answer


class HostFoldersTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="quori-host-folders-keys-")
        cls.signer = Signer(cls.keys)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, True)

    def setUp(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.docs = self.home.file("Docs")
        os.mkdir(self.docs)
        self.data = os.path.join(self.docs, "page.txt")
        with open(self.data, "wb") as f:
            f.write(b"whatever the page wants\n" * 1000)

    def assertRefused(self, answer):
        self.assertEqual(answer, {"result": [
            {"file": self.data, "status": False, "message": IN_HOST_FOLDER}]})

    # ---- signFiles: the folder judged when the signature is written

    def test_a_host_folder_made_while_signfiles_digests_is_not_written_into(self):
        # The detached signature is checked against the data after the
        # output's first check and before its file is made.
        rows = (("a key container's folder", os.path.join(".quori-signer", "keys", "user",
                                                           "pagebox")),
                ("the keystore's folder of a fresh home", ".Quorivane"))
        for what, folder in rows:
            with self.subTest(what):
                folder = self.home.file(folder)
                target = os.path.join(folder, "page.p7s")
                request = {"action": "signFiles",
                           "content": [self.signer.item(self.data, target)]}
                answer = self.home.held(request, self.data,
                                        lambda: os.makedirs(folder, mode=0o700))
                self.assertRefused(answer)
                self.assertEqual(os.listdir(folder), [])
                shutil.rmtree(self.home.file(".quori-signer"), True)
                shutil.rmtree(self.home.file(".Quorivane"), True)

    def test_a_folder_renamed_into_the_hosts_place_while_signing_is_not_written_into(self):
        # The attached signature's file is made, in the user's folder, before
        # the data is read into it; meanwhile that folder becomes the
        # keystore's.
        box = self.home.file("box")
        os.mkdir(box)
        keystore_folder = self.home.file(".Quorivane")
        request = {"action": "signFiles",
                   "content": [self.signer.item(self.data, os.path.join(box, "page.p7s"),
                                                "attached")]}
        answer = self.home.held(request, self.data,
                                lambda: os.rename(box, keystore_folder))
        self.assertRefused(answer)
        self.assertEqual(os.listdir(keystore_folder), [])

    def test_signfiles_refuses_when_the_host_folders_cannot_be_resolved(self):
        # HOME=home, relative: the host runs in the private home, so the
        # keystore's folder would be <private home>/home/.Quorivane.
        keystore_folder = self.home.file("home", ".Quorivane")
        os.makedirs(keystore_folder)
        target = os.path.join(keystore_folder, "rel.p7s")
        answer = self.home.ask({"action": "signFiles",
                                "content": [self.signer.item(self.data, target)]},
                               wrapper=["env", "HOME=home"])
        self.assertRefused(answer)
        self.assertEqual(os.listdir(keystore_folder), [])


class ExportTest(unittest.TestCase):
    """repoExportCertificate through a copy of the host that logs, each case
    in a home of its own with one entry in the keystore."""

    def export_home(self):
        home = Home()
        self.addCleanup(home.remove)
        bin_folder = home.file("bin")
        os.mkdir(bin_folder)
        home.host = os.path.join(bin_folder, "QuoriSignerHost")
        shutil.copy2(ARGS.host, home.host)
        shutil.copy2(os.path.join(os.path.dirname(ARGS.host), "libQuoriSignerHostUI.so"),
                     bin_folder)
        with open(os.path.join(bin_folder, "QuoriSignerHost.ini"), "w") as f:
            f.write("[QuorLog]\nLogLevel=9\n")
        home.import_pkcs12()
        os.symlink(home.file(".Quorivane"), home.file("innocent"))
        os.makedirs(home.file(".quori-signer", "certificates", "MY"), mode=0o700)
        # A waiting key pair, as createCsr leaves it.
        with open(home.file("pending.pfxk"), "wb") as f:
            f.write(b"a waiting key pair\n")
        return home

    def test_an_export_into_the_hosts_own_places_writes_nothing(self):
        fingerprint = openssl("x509", "-in", pki("person.pem"), "-noout", "-fingerprint",
                              "-sha1").decode().strip().split("=", 1)[1]
        request = {"action": "repoExportCertificate",
                   "criteria": {"fingerprint": fingerprint.replace(":", " ").lower()}}
        inside = "it lies in the host's own folders"
        key_pair = "a waiting key pair bears its name"
        rows = (("the keystore", KEYSTORE, inside),
                ("a secret piece", PIECE, inside),
                ("the keystore through a folder link", os.path.join("innocent", "repo.jks"),
                 inside),
                ("a folder inside the host's",
                 os.path.join(".quori-signer", "certificates", "MY", "x.pfx"), inside),
                ("a waiting key pair", "pending.pfxk", key_pair),
                ("a new waiting key pair's name", "other.pfxk", key_pair))
        for what, target, why in rows:
            with self.subTest(what):
                home = self.export_home()
                target = home.file(target)
                before = tree(home.path)
                answer = home.ask(request, [PASSWORD, "Exporta-1", target])
                self.assertEqual(answer, {"error": "error"})
                after = tree(home.path)
                for found in (before, after):  # the runs' own scripts, records and log
                    for name in list(found):
                        if name.startswith(("record-", "dialogs-", "bin")):
                            del found[name]
                self.assertEqual(after, before)
                self.assertIn("Export target %s refused: %s" % (target, why),
                              read(home.file("bin", "QuoriSignerHost.log")).decode())


if __name__ == "__main__":
    main()
