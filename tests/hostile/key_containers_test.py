#!/usr/bin/env python3
"""Key containers of the stores through the built host, with a private home
and failures injected by strace at a flush chosen by the path it flushes:

- repoGenarateCsr "CAPI" whose new container is not flushed into its folder,
  or whose key is not flushed into the container, answers an error, no
  request, and leaves neither the container nor the key;
- an import into the stores (importCertificate "CAPI", installCertificate)
  that fails after its key container was made leaves no container that no
  certificate of MY refers to (the desktop copy of installCertificate stays);
- an installation that finds its certificate in MY already leaves no second
  container.

Usage: key_containers_test.py --host BUILT_HOST --pki TEST_PKI_FOLDER
"""

import base64
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from host_cases import ARGS, PKI_PASSWORD, main, openssl, pki  # noqa: E402
from private_home import PrivateHome  # noqa: E402


PASSWORD = "Senha-Um1"
KEY_PAIR_PASSWORD = "Senha123"
STORE_DATA = ".quori-signer"

# One line of `strace -y` for a flush: the descriptor's path and how it ended.
FSYNC = re.compile(r"^(?:\d+ +)?fsync\(\d+<(.*?)>(?:\(deleted\))?\) += (-?\d+)(.*)$")


class Home(PrivateHome):
    """A home folder of its own for one case, and the host run in it."""

    def __init__(self):
        super().__init__(ARGS.host, "quori-containers-")

    def containers_folder(self):
        return self.file(STORE_DATA, "keys", "user")

    def containers(self):
        """The names of the user's key containers."""
        folder = self.containers_folder()
        if not os.path.isdir(folder):
            return []
        return sorted(n for n in os.listdir(folder) if os.path.isdir(os.path.join(folder, n)))

    def my_folder(self):
        return self.file(STORE_DATA, "certificates", "MY")

    def referenced(self):
        """The containers the certificates of MY are linked to."""
        folder = self.my_folder()
        names = set()
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            if not name.endswith(".properties"):
                continue
            if not os.path.exists(os.path.join(folder, name[:-len(".properties")] + ".cer")):
                continue
            with open(os.path.join(folder, name)) as f:
                for line in f:
                    if line.startswith("key-container="):
                        names.add(line.strip().split("=", 1)[1])
        return names

    def certificates_in_my(self):
        folder = self.my_folder()
        return sorted(n for n in os.listdir(folder) if n.endswith(".cer")) \
            if os.path.isdir(folder) else []

    def flushes(self, request, dialogs, options):
        """The answer to request, run under strace with options, and the
        flushes of the run in order: (path flushed, whether strace made it
        fail)."""
        trace = self.file("trace-%d" % (self.runs + 1))
        answer = self.ask(request, dialogs, ["strace", "-f", "-qq", "-y", "-o", trace,
                                             "-e", "trace=fsync", *options])
        with open(trace) as f:
            found = [(m.group(1), "INJECTED" in m.group(3)) for m in map(FSYNC.match, f) if m]
        return answer, found

    def failing_flush(self, request, dialogs, error, occurrence, path=None):
        """The answer to request with the occurrence-th flush failing with
        error (an strace count: "3", or "3+" for the third and all after):
        of the folder path when given, else of the whole run; and the paths
        of the flushes that failed."""
        options = ["-P", path] if path else []
        options += ["-e", "inject=fsync:error=%s:when=%s" % (error, occurrence)]
        answer, found = self.flushes(request, dialogs, options)
        return answer, [flushed for flushed, injected in found if injected]


class KeyContainersTest(unittest.TestCase):

    def setUp(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        self.home = self.new_home()

    def new_home(self):
        home = Home()
        self.addCleanup(home.remove)
        return home

    def assert_every_container_referenced(self, home):
        """No key container is left that no certificate of MY refers to."""
        referenced = home.referenced()
        self.assertEqual([name for name in home.containers() if name not in referenced], [])

    # ---- a key pair in the stores

    def test_a_key_pair_whose_container_or_key_is_not_flushed_makes_no_request(self):
        request = {"action": "repoGenarateCsr", "repository": "CAPI", "alias": "pedro",
                   "hash": "SHA256", "keyLength": "1024"}
        # (fault, folder flushed, which of its flushes, containers left). The
        # containers' folder exists: its first flush is the one after the
        # container's own folder is made in it. The container's second flush
        # follows its key's name (the first, its flags line's).
        rows = (
            ("the new container's entry in its folder", (), 1, []),
            ("the key's entry in the new container", ("pedro",), 2, ["pedro"]),
        )
        for what, inside, occurrence, left in rows:
            with self.subTest(what):
                home = self.new_home()
                containers = home.containers_folder()
                os.makedirs(containers, mode=0o700)
                flushed = os.path.join(containers, *inside)
                answer, failed = home.failing_flush(request, (), "EIO", occurrence, flushed)
                self.assertEqual(failed, [flushed])
                self.assertNotIn("result", answer)
                self.assertEqual(answer.get("error", {}).get("id"), "1", answer)
                self.assertEqual(home.containers(), left)
                self.assertFalse(os.path.exists(os.path.join(containers, "pedro", "exchange.p8")))
                # The container there now is opened and gets the key.
                os.makedirs(os.path.join(containers, "pedro"), mode=0o700, exist_ok=True)
                self.assertIn("result", home.ask(request))
                self.assertTrue(os.path.isfile(os.path.join(containers, "pedro", "exchange.p8")))

    # ---- imports into the stores

    @staticmethod
    def import_request(home):
        """importCertificate "CAPI" of the test PKI's person: the request and
        its dialogs."""
        return ({"action": "importCertificate", "repository": "CAPI"},
                [[pki("person.p12"), PKI_PASSWORD], PASSWORD])

    def install_request(self, home):
        """installCertificate of a certificate issued for a key pair createCsr
        made in home: the request and its dialogs."""
        answer = home.ask({"action": "createCsr", "issuingType": "SOFTWARE", "alias": "a",
                           "keyLength": "1024"}, [KEY_PAIR_PASSWORD])
        self.assertIn("result", answer)
        request = home.file("request.der")
        with open(request, "wb") as f:
            f.write(base64.b64decode(answer["result"]))
        der = openssl("x509", "-req", "-inform", "DER", "-in", request, "-CA", pki("issuing.pem"),
                      "-CAkey", pki("issuing.key.pem"), "-days", "30", "-outform", "DER")
        return ({"action": "installCertificate", "issuingType": "SOFTWARE", "alias": "a",
                 "certificatePem": base64.b64encode(der).decode()}, [KEY_PAIR_PASSWORD])

    def flush_number(self, make_request, folder, occurrence):
        """Which flush of a run of the action is the occurrence-th of folder
        ("MY", or "container": the one the import makes, whose name is drawn
        at random), counted in a run that fails nothing, in a home made
        alike."""
        twin = self.new_home()
        request, dialogs = make_request(twin)
        answer, found = twin.flushes(request, dialogs, [])
        self.assertNotIn("error", answer)
        wanted = re.compile(re.escape(twin.my_folder()) + "$" if folder == "MY" else
                            re.escape(twin.containers_folder()) + r"/pfx-[0-9a-f]{32}$")
        numbers = [n for n, (path, _) in enumerate(found, 1) if wanted.match(path)]
        self.assertGreaterEqual(len(numbers), occurrence, found)
        return numbers[occurrence - 1]

    def test_a_failed_import_leaves_no_container_no_certificate_refers_to(self):
        # (fault, folder flushed, which of its flushes, error). MY's flushes
        # come after the key's container is made; the second may follow the
        # certificate's name, which then refers to the container.
        rows = (
            ("MY's first flush: the properties named, the certificate not", "MY", 1, "EIO"),
            ("a full disk at MY's first flush", "MY", 1, "ENOSPC"),
            ("MY's flush after the certificate is named", "MY", 2, "EIO"),
            ("the new container's flush after its key is named", "container", 2, "EIO"),
            ("every flush from MY's first on (a failing disk)", "MY and after", 1, "EIO"),
        )
        for action, make_request in (("importCertificate", self.import_request),
                                     ("installCertificate", self.install_request)):
            for what, folder, occurrence, error in rows:
                with self.subTest(action=action, fault=what):
                    home = self.new_home()
                    request, dialogs = make_request(home)
                    if folder == "MY":
                        answer, failed = home.failing_flush(request, dialogs, error, occurrence,
                                                            home.my_folder())
                        self.assertEqual(failed, [home.my_folder()])
                    elif folder == "MY and after":
                        number = self.flush_number(make_request, "MY", occurrence)
                        answer, failed = home.failing_flush(request, dialogs, error,
                                                            "%d+" % number)
                        self.assertEqual(failed[0], home.my_folder())
                    else:
                        number = self.flush_number(make_request, folder, occurrence)
                        answer, failed = home.failing_flush(request, dialogs, error, number)
                        self.assertEqual(len(failed), 1, failed)
                        self.assertRegex(failed[0], "^" + re.escape(home.containers_folder()) +
                                         r"/pfx-[0-9a-f]{32}$")
                    self.assertIn("error", answer)
                    self.assertNotIn("result", answer)
                    self.assert_every_container_referenced(home)
                    if action == "installCertificate":
                        # The user's copy of the key stays.
                        self.assertTrue(os.path.isfile(home.file("Desktop", "a_out.pfx")))

    def test_an_installation_finding_its_certificate_in_my_leaves_no_second_container(self):
        request, dialogs = self.install_request(self.home)
        key_pair = self.home.file("a.pfxk")
        with open(key_pair, "rb") as f:
            kept = f.read()
        self.assertEqual(self.home.ask(request, dialogs), {"result": True})
        self.assertEqual(len(self.home.containers()), 1)
        # The same key pair file again (a copy the user kept), the same
        # certificate: it is in MY already.
        with open(key_pair, "wb") as f:
            f.write(kept)
        self.assertEqual(self.home.ask(request, dialogs), {"result": True})
        self.assertEqual(len(self.home.certificates_in_my()), 1)
        self.assertEqual(len(self.home.containers()), 1)
        self.assert_every_container_referenced(self.home)
        self.assertTrue(os.path.isfile(self.home.file("Desktop", "a_out (1).pfx")))


if __name__ == "__main__":
    main()
