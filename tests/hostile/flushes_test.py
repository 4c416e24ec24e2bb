#!/usr/bin/env python3
"""What a failed or missing flush leaves, through the built host with a
private home, failures injected by strace where they matter:

- a key pair file whose folder cannot be flushed after it was named is taken
  away again: the failure leaves no waiting key pair behind, and the alias
  can be asked for again;
- a folder of the host's found made by a run killed before it was flushed
  into its parent is flushed by the next run before anything in it is
  answered as written;
- messages that reach a page name the host's files within the home folder,
  never the home folder itself, and a failed flush as a flush: the
  keystore's folders and the store's among them.

Usage: flushes_test.py --host BUILT_HOST --pki TEST_PKI_FOLDER
"""

import base64
import json
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from host_cases import ARGS, PKI_PASSWORD, main, openssl, pki, strace  # noqa: E402
from private_home import PrivateHome  # noqa: E402


PASSWORD = "Senha-Um1"
KEY_PAIR_PASSWORD = "Senha123"
PIECE_FOLDER = os.path.join(".config", "Quorivane")


class Home(PrivateHome):

    def __init__(self):
        super().__init__(ARGS.host, "quori-flushes-")

    def traced(self, request, dialogs, trace, *options):
        """The answer to request, the run's calls written to trace (strace
        -y: descriptors with their paths)."""
        return self.run(request, dialogs, strace("-y", "-o", trace, *options))


def calls(trace):
    with open(trace) as f:
        return [line.rstrip("\n") for line in f]


def create_csr(alias, key_length="1024"):
    return {"action": "createCsr", "issuingType": "SOFTWARE", "alias": alias,
            "keyLength": key_length}


class FlushesTest(unittest.TestCase):

    def setUp(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        self.home = Home()
        self.addCleanup(self.home.remove)

    def test_a_key_pair_whose_folder_flush_fails_is_taken_away_again(self):
        os.mkdir(self.home.file(".quori-signer"), 0o700)
        trace = self.home.file("trace")
        # Every flush of the home folder after the first fails: the first is
        # the way to the key pairs' lock, the next the key pair file's folder
        # after its name was given.
        answer, _ = self.home.traced(create_csr("maria"), [KEY_PAIR_PASSWORD], trace,
                                     "-P", self.home.path, "-e", "trace=fsync,linkat,unlinkat",
                                     "-e", "inject=fsync:error=EIO:when=2+")
        lines = calls(trace)
        linked = [i for i, line in enumerate(lines)
                  if re.search(r'\blinkat\(.*"maria\.pfxk".*\) = 0$', line)]
        injected = [i for i, line in enumerate(lines) if "(INJECTED)" in line]
        self.assertEqual(len(linked), 1, lines)
        self.assertTrue(injected and injected[0] > linked[0],
                        "the flush after the name was not the one failed: %s" % lines)
        self.assertEqual(set(answer), {"error"})
        self.assertIn("flush maria.pfxk", answer["error"])
        self.assertNotIn(self.home.path, answer["error"])
        self.assertFalse(os.path.exists(self.home.file("maria.pfxk")))

        # Nothing waits under the alias: it is asked for again as new.
        answer, _ = self.home.run(create_csr("maria"), [KEY_PAIR_PASSWORD])
        self.assertIn("result", answer)
        self.assertTrue(os.path.isfile(self.home.file("maria.pfxk")))

    def test_a_folder_left_unflushed_by_a_killed_run_is_flushed_by_the_next(self):
        config = self.home.file(".config")
        pieces = self.home.file(PIECE_FOLDER)
        request = {"action": "importCertificate", "repository": "REPO"}
        dialogs = [[pki("person.p12"), PKI_PASSWORD], PASSWORD]
        # The first run is killed at the flush that would put the secret's
        # folder into its parent.
        answer, status = self.home.run(request, dialogs, strace(
            "-o", os.devnull, "-P", config, "-e", "trace=fsync",
            "-e", "inject=fsync:signal=SIGKILL:when=1"))
        self.assertIsNone(answer)
        self.assertIn(status, (-9, 128 + 9))
        self.assertTrue(os.path.isdir(pieces))
        self.assertEqual(os.listdir(pieces), [])

        trace = self.home.file("trace")
        answer, _ = self.home.traced(request, dialogs, trace,
                                     "-e", "trace=fsync,linkat,renameat,write")
        self.assertEqual(answer, {"result": "true"})
        lines = calls(trace)
        config_flushed = [i for i, line in enumerate(lines)
                          if re.match(r"\d+ +fsync\(\d+<%s>\) += 0" % re.escape(config), line)]
        first_piece = next(i for i, line in enumerate(lines)
                           if "linkat(" in line and "<%s>" % pieces in line)
        self.assertTrue(config_flushed and config_flushed[0] < first_piece,
                        "no flush of %s before the first piece was named" % config)
        self.assertEqual(len(os.listdir(pieces)), 2)

    def test_messages_name_the_hosts_files_within_the_home_folder(self):
        # createCsr where the host's data folder is a file.
        with open(self.home.file(".quori-signer"), "w") as f:
            f.write("not a folder")
        answer, _ = self.home.run(create_csr("maria"), [KEY_PAIR_PASSWORD])
        self.assertEqual(answer, {"error": "folder .quori-signer: Not a directory"})

        # installCertificate where the desktop, which takes a copy of the key,
        # is a file.
        os.remove(self.home.file(".quori-signer"))
        answer, _ = self.home.run(create_csr("ana", "2048"), [KEY_PAIR_PASSWORD])
        request = self.home.file("request.der")
        with open(request, "wb") as f:
            f.write(base64.b64decode(answer["result"]))
        certificate = base64.b64encode(openssl(
            "x509", "-req", "-inform", "DER", "-in", request, "-CA", pki("issuing.pem"),
            "-CAkey", pki("issuing.key.pem"), "-days", "30", "-outform", "DER")).decode()
        with open(self.home.file("Desktop"), "w") as f:
            f.write("not a folder")
        answer, _ = self.home.run({"action": "installCertificate", "issuingType": "SOFTWARE",
                                   "alias": "ana", "certificatePem": certificate},
                                  [KEY_PAIR_PASSWORD])
        message = json.dumps(answer, ensure_ascii=False)
        self.assertIn("Desktop", message)
        self.assertNotIn(self.home.path, message)
        self.assertTrue(os.path.isfile(self.home.file("ana.pfxk")))

    def test_a_failed_flush_of_a_folder_found_made_is_named_a_flush(self):
        import_into_stores = {"action": "importCertificate", "repository": "CAPI"}
        # (folder found made, the folder whose first flush fails: the one it
        # lies in, request, answer)
        rows = (
            (".Quorivane", "", {"action": "listCertificates", "repository": "REPO"},
             {"error": "Cannot flush folder .Quorivane: Input/output error"}),
            (PIECE_FOLDER, ".config", {"action": "listCertificates", "repository": "REPO"},
             {"error": "Cannot flush folder Quorivane: Input/output error"}),
            (os.path.join(".quori-signer", "certificates", "MY"), "", import_into_stores,
             {"error": {"id": "1", "message": "Error at adding certificate: Cannot flush the "
                        "store MY: Input/output error"}}),
        )
        for found, failing, request, expected in rows:
            with self.subTest(found):
                home = Home()
                self.addCleanup(home.remove)
                os.makedirs(home.file(found), 0o700)
                trace = home.file("trace")
                answer, _ = home.traced(request, [[pki("person.p12"), PKI_PASSWORD], PASSWORD],
                                        trace, "-P", home.file(failing).rstrip("/"),
                                        "-e", "trace=fsync",
                                        "-e", "inject=fsync:error=EIO:when=1")
                injected = [line for line in calls(trace) if "(INJECTED)" in line]
                self.assertEqual(len(injected), 1, calls(trace))
                self.assertIn("<%s>" % home.file(failing).rstrip("/"), injected[0])
                self.assertEqual(answer, expected)


if __name__ == "__main__":
    main()
