#!/usr/bin/env python3
"""The keystore through the built host: a change or an export is whole or
nothing, entries sharing a common name are exported into files of their own, a
first run killed while it makes the secret is mended by the next, pieces of a
secret are never taken for a key unless they are one, and a file of the
keystore that is no regular file is answered at once.

Each case runs the host with a home of its own (HOME, XDG_CONFIG_HOME) and the
dialogs answered by a script (QUORI_DIALOG_SCRIPT, one line per dialog).

Usage: keystore_whole_test.py --host BUILT_HOST --pki TEST_PKI_FOLDER
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from private_home import PrivateHome  # noqa: E402

ARGS = None
PKI_PASSWORD = "quori-test"
PIECE_FOLDER_A = os.path.join(".config", "Quorivane")
PIECE_FOLDER_B = "{71192FE0-B7F9-4B0D-762B-0FC432265431}"
# The four pieces of the secret, in order, relative to the home folder.
PIECES = [os.path.join(PIECE_FOLDER_A, "504752455050"), os.path.join(PIECE_FOLDER_A, "504752455053"),
          os.path.join(PIECE_FOLDER_B, "504752455054"), os.path.join(PIECE_FOLDER_B, "504752455051")]
KEYSTORE = os.path.join(".Quorivane", "repo.jks")


def pki(name):
    return os.path.join(ARGS.pki, name)


def certificate_file(name):
    """The PEM file of name: a test PKI certificate, or a path to another."""
    return name if os.path.isabs(name) else pki(name + ".pem")


def fingerprint(name):
    """The certificate's SHA-1 fingerprint as the host writes it: lower-case
    pairs separated by single blanks."""
    out = subprocess.run(["openssl", "x509", "-in", certificate_file(name), "-noout",
                          "-fingerprint", "-sha1"], check=True, capture_output=True,
                         text=True).stdout
    return out.strip().split("=", 1)[1].replace(":", " ").lower()


def decimal_serial(name):
    out = subprocess.run(["openssl", "x509", "-in", certificate_file(name), "-noout", "-serial"],
                         check=True, capture_output=True, text=True).stdout
    return str(int(out.strip().split("=", 1)[1], 16))


def certificate_modulus(name):
    return subprocess.run(["openssl", "x509", "-noout", "-modulus", "-in", certificate_file(name)],
                          check=True, capture_output=True).stdout


def pkcs12_modulus(path, password):
    """The modulus of the key in the legacy PKCS#12 file at path."""
    key = subprocess.run(["openssl", "pkcs12", "-legacy", "-in", path, "-passin",
                          "pass:" + password, "-nocerts", "-nodes"], check=True,
                         capture_output=True).stdout
    return subprocess.run(["openssl", "rsa", "-noout", "-modulus"], input=key, check=True,
                          capture_output=True).stdout


def make_pkcs12(folder, name, common_name):
    """A new key and a certificate for common_name signed by the test PKI's
    issuing CA, packed with the CA chain as folder/name.p12 (password
    PKI_PASSWORD); returns the certificate's PEM path."""
    key, request, certificate = (os.path.join(folder, name + suffix)
                                 for suffix in (".key", ".csr", ".pem"))
    subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-subj", "/CN=" + common_name, "-out", request], check=True,
                   capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", pki("issuing.pem"),
                    "-CAkey", pki("issuing.key.pem"), "-days", "30", "-out", certificate],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-legacy", "-in", certificate, "-inkey", key,
                    "-certfile", pki("ca-chain.pem"), "-passout", "pass:" + PKI_PASSWORD,
                    "-out", os.path.join(folder, name + ".p12")], check=True,
                   capture_output=True)
    return certificate


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Home(PrivateHome):
    """A home folder of its own for one case, and the host run in it."""

    def __init__(self):
        super().__init__(ARGS.host, "quori-keystore-whole-")

    def import_pkcs12(self, name, password):
        """Imports the test PKI's name.p12, or the PKCS#12 file at the path
        name, into the keystore under password."""
        archive = name if os.path.isabs(name) else pki(name + ".p12")
        answer = self.ask({"action": "importCertificate", "repository": "REPO"},
                          [[archive, PKI_PASSWORD], password])
        assert answer == {"result": "true"}, answer

    def write(self, relative, content):
        path = self.file(relative)
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        with open(path, "w") as f:
            f.write(content)

    def plant(self, kind, relative, to=None):
        """Makes at relative: a "file" (its content names it), a "folder", a
        "sealed folder" (0500: no entry can be made in it but by root), a
        "fifo", a "symlink" to the path to, or a "hardlink" to the file to
        (both relative too)."""
        path = self.file(relative)
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        if kind == "file":
            with open(path, "w") as f:
                f.write("kept: " + relative)
        elif kind == "folder":
            os.mkdir(path)
        elif kind == "sealed folder":
            os.mkdir(path)
            os.chmod(path, 0o500)
        elif kind == "fifo":
            os.mkfifo(path)
        elif kind == "symlink":
            os.symlink(self.file(to), path)
        elif kind == "hardlink":
            os.link(self.file(to), path)
        else:
            raise ValueError(kind)

    def tree(self):
        """Every entry of the home but the dialog scripts and records, with
        what it is: a file's SHA-256, a link's target, "folder" or "other"."""
        found = {}
        for folder, folders, names in os.walk(self.path):
            for name in folders + names:
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, self.path)
                if os.path.dirname(relative) == "" and name.startswith(("dialogs-", "record-")):
                    continue
                if os.path.islink(path):
                    found[relative] = "link to " + os.readlink(path)
                elif os.path.isdir(path):
                    found[relative] = "folder"
                elif os.path.isfile(path):
                    found[relative] = sha256(path)
                else:
                    found[relative] = "other"
        return found

    def temporary_files(self):
        found = []
        for folder, _, names in os.walk(self.path):
            found += [os.path.relpath(os.path.join(folder, n), self.path) for n in names
                      if n.startswith(".tmp-")]
        return sorted(found)


def criteria(action, by_fingerprint, by_serial):
    """A request whose criteria select one certificate by its fingerprint and
    another by its serial number."""
    return {"action": action,
            "criteria": {"fingerprint": fingerprint(by_fingerprint),
                         "serialNumber": decimal_serial(by_serial)}}


class KeystoreWholeTest(unittest.TestCase):

    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.remove()

    def assertExportOpensWith(self, name, password):
        """The entry of name opens with password: the host exports it, and the
        file opens in openssl with the export password."""
        out = self.home.file(name + "-check.pfx")
        answer = self.home.ask({"action": "repoExportCertificate",
                                "criteria": {"fingerprint": fingerprint(name)}},
                               [password, "Exporta-1", out])
        self.assertEqual(answer, {"result": True}, name)
        self.assertEqual(pkcs12_modulus(out, "Exporta-1"), certificate_modulus(name), name)
        os.remove(out)

    def plant_in(self, folder, plants):
        """Plants (kind, name[, to]) in folder of the home, name and to
        relative to folder."""
        for kind, relative, *to in plants:
            self.home.plant(kind, os.path.join(folder, relative),
                            *(os.path.join(folder, target) for target in to))

    def assertExportRefusedUnchanged(self, first, second):
        """An export of person and company to first and second (paths in the
        home) answers "error" after both file dialogs and changes nothing in
        the home: no file replaced, none made, no temporary file left."""
        before = self.home.tree()
        answer = self.home.ask(criteria("repoExportCertificate", "person", "company"),
                               ["Senha-Um1", "Exporta-1", self.home.file(first),
                                self.home.file(second)])
        self.assertEqual(answer, {"error": "error"})
        self.assertEqual(self.home.dialogs_called().count("GetFilePath"), 2)
        self.assertEqual(self.home.tree(), before)
        self.assertEqual(self.home.temporary_files(), [])

    # ---- two entries with different passwords, selected together

    def test_a_change_that_cannot_open_every_selected_entry_changes_none(self):
        self.home.import_pkcs12("person", "Senha-Um1")
        self.home.import_pkcs12("company", "Senha-Dois2")
        before = sha256(self.home.file(KEYSTORE))
        for by_fingerprint, by_serial, typed in (("person", "company", "Senha-Um1"),
                                                 ("company", "person", "Senha-Dois2")):
            answer = self.home.ask(criteria("repoChangePassword", by_fingerprint, by_serial),
                                   [typed, "Nova-Senha3"])
            self.assertEqual(answer, {"error": "error"})
            self.assertEqual(sha256(self.home.file(KEYSTORE)), before)
        self.assertExportOpensWith("person", "Senha-Um1")
        self.assertExportOpensWith("company", "Senha-Dois2")
        self.assertEqual(sha256(self.home.file(KEYSTORE)), before)

    def test_an_export_that_cannot_open_every_selected_entry_writes_nothing(self):
        self.home.import_pkcs12("person", "Senha-Um1")
        self.home.import_pkcs12("company", "Senha-Dois2")
        before = sha256(self.home.file(KEYSTORE))
        out = self.home.file("exported")
        os.mkdir(out)
        answer = self.home.ask(criteria("repoExportCertificate", "person", "company"),
                               ["Senha-Um1", "Exporta-1", os.path.join(out, "1.pfx"),
                                os.path.join(out, "2.pfx")])
        self.assertEqual(answer, {"error": "error"})
        # Refused before any file was asked for.
        self.assertNotIn("GetFilePath", self.home.dialogs_called())
        self.assertEqual(os.listdir(out), [])
        self.assertEqual(sha256(self.home.file(KEYSTORE)), before)

    def test_an_export_whose_later_file_cannot_be_written_leaves_no_file(self):
        self.home.import_pkcs12("person", "Senha-Um1")
        self.home.import_pkcs12("company", "Senha-Um1")
        out = self.home.file("exported")
        os.mkdir(out)
        first = os.path.join(out, "1.pfx")
        dialogs = ["Senha-Um1", "Exporta-1", first, os.path.join(out, "missing", "2.pfx")]
        answer = self.home.ask(criteria("repoExportCertificate", "person", "company"), dialogs)
        self.assertEqual(answer, {"error": "error"})
        self.assertEqual(self.home.dialogs_called().count("GetFilePath"), 2)
        self.assertEqual(os.listdir(out), [])
        # Both placed where they can be: both written.
        dialogs[3] = os.path.join(out, "2.pfx")
        answer = self.home.ask(criteria("repoExportCertificate", "person", "company"), dialogs)
        self.assertEqual(answer, {"result": True})
        self.assertEqual(sorted(os.listdir(out)), ["1.pfx", "2.pfx"])

    def test_an_export_with_a_target_that_cannot_be_named_changes_no_file(self):
        self.home.import_pkcs12("person", "Senha-Um1")
        self.home.import_pkcs12("company", "Senha-Um1")
        # The first target, an existing file, would be replaced first.
        cases = (("a folder", [("folder", "2.pfx")], "2.pfx"),
                 ("a symbolic link", [("symlink", "2.pfx", "elsewhere.pfx")], "2.pfx"),
                 ("a symbolic link to a file", [("file", "linked.pfx"),
                                                ("symlink", "2.pfx", "linked.pfx")], "2.pfx"),
                 ("a FIFO", [("fifo", "2.pfx")], "2.pfx"),
                 ("a name in a missing folder", [], "missing/2.pfx"),
                 ("a name under a file", [], "1.pfx/2.pfx"),
                 ("a folder's own name", [("folder", "sub")], "sub/.."),
                 ("a folder the user may not write", [("sealed folder", "sealed")],
                  "sealed/2.pfx"))
        for number, (name, plants, second) in enumerate(cases):
            with self.subTest(second=name):
                if os.geteuid() == 0 and ("sealed folder", "sealed") in plants:
                    self.skipTest("root may make entries in any folder")
                out = "out-%d" % number
                self.home.plant("file", os.path.join(out, "1.pfx"))
                self.plant_in(out, plants)
                self.assertExportRefusedUnchanged(os.path.join(out, "1.pfx"),
                                                  os.path.join(out, second))

    def test_an_export_with_two_targets_naming_one_file_writes_nothing(self):
        self.home.import_pkcs12("person", "Senha-Um1")
        self.home.import_pkcs12("company", "Senha-Um1")
        cases = (("the same path", [], "1.pfx", "1.pfx"),
                 ("the same path of an existing file", [("file", "1.pfx")], "1.pfx", "1.pfx"),
                 ("a path through ..", [("folder", "sub")], "1.pfx", "sub/../1.pfx"),
                 ("a folder reached through a link", [("symlink", "link", ".")], "1.pfx",
                  "link/1.pfx"),
                 ("a hard link to the file", [("file", "1.pfx"), ("hardlink", "2.pfx", "1.pfx")],
                  "1.pfx", "2.pfx"))
        for number, (name, plants, first, second) in enumerate(cases):
            with self.subTest(targets=name):
                out = "one-%d" % number
                os.mkdir(self.home.file(out))
                self.plant_in(out, plants)
                self.assertExportRefusedUnchanged(os.path.join(out, first),
                                                  os.path.join(out, second))

    def test_entries_sharing_a_common_name_are_proposed_files_of_their_own(self):
        made = self.home.file("made")
        os.mkdir(made)
        certificates = [make_pkcs12(made, name, "TITULAR GEMEO:123") for name in ("a", "b")]
        for name in ("a", "b"):
            self.home.import_pkcs12(os.path.join(made, name + ".p12"), "Senha-Um1")
        desktop = self.home.file("Desktop")
        os.mkdir(desktop)
        # The proposals the user accepts.
        accepted = [os.path.join(desktop, "TITULAR GEMEO:123.pfx"),
                    os.path.join(desktop, "TITULAR GEMEO:123 (1).pfx")]
        answer = self.home.ask(criteria("repoExportCertificate", *certificates),
                               ["Senha-Um1", "Exporta-1"] + accepted)
        self.assertEqual(answer, {"result": True})
        proposals = [call["arguments"][0] for call in self.home.dialog_calls()
                     if call["function"] == "GetFilePath"]
        self.assertEqual(proposals, accepted)
        self.assertEqual(sorted(os.listdir(desktop)), sorted(os.path.basename(path)
                                                             for path in accepted))
        for path in accepted:
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600, path)
        moduli = sorted(pkcs12_modulus(path, "Exporta-1") for path in accepted)
        self.assertEqual(moduli, sorted(certificate_modulus(path) for path in certificates))
        self.assertNotEqual(moduli[0], moduli[1])

    # ---- the secret

    def test_a_first_run_killed_between_two_pieces_is_mended_by_the_next(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        # The first rename of the run names the first piece, the second would
        # name the second: the host is killed there.
        kill = ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                "inject=renameat:signal=SIGKILL:when=2"]
        answer, status = self.home.run({"action": "importCertificate", "repository": "REPO"},
                                       [[pki("person.p12"), PKI_PASSWORD], "Senha-Um1"], kill)
        self.assertIsNone(answer)
        self.assertIn(status, (-9, 128 + 9))  # strace ends as its tracee did
        self.assertTrue(os.path.exists(self.home.file(PIECES[0])))
        self.assertFalse(os.path.exists(self.home.file(PIECES[1])))
        self.assertNotEqual(self.home.temporary_files(), [])

        self.home.import_pkcs12("person", "Senha-Um1")
        self.assertEqual(self.home.temporary_files(), [])
        for piece in PIECES:
            with open(self.home.file(piece)) as f:
                self.assertRegex(f.read(), r"^[0-9a-f]{8}\n$")
        # No mark of an unfinished secret, no temporary file.
        self.assertEqual(sorted(os.listdir(self.home.file(".Quorivane"))),
                         ["repo.jks", "repo.lock"])
        self.assertExportOpensWith("person", "Senha-Um1")

    def test_pieces_without_the_others_stay_and_are_named_by_their_file_names(self):
        kept = {PIECES[0]: "0a1b2c3d\n", PIECES[2]: "4e5f6a7b\n"}
        for piece, content in kept.items():
            self.home.write(piece, content)
        for request in ({"action": "importCertificate", "repository": "REPO"},
                        {"action": "getCertificate", "repository": "REPO", "serialNumber": "225"}):
            answer = self.home.ask(request, [[pki("person.p12"), PKI_PASSWORD], "Senha-Um1"])
            self.assertEqual(answer, {"error": {
                "id": "1",
                "message": "Keystore secret piece 504752455053 is missing while 504752455050 "
                           "exists; the secret cannot be completed without it"}})
            self.assertNotIn(self.home.path, json.dumps(answer))
            for piece in PIECES:
                if piece in kept:
                    with open(self.home.file(piece)) as f:
                        self.assertEqual(f.read(), kept[piece])
                else:
                    self.assertFalse(os.path.exists(self.home.file(piece)))
            self.assertFalse(os.path.exists(self.home.file(KEYSTORE)))

    def test_empty_pieces_are_an_error_and_no_keystore_is_written(self):
        for piece in PIECES:
            self.home.write(piece, "")
        answer = self.home.ask({"action": "importCertificate", "repository": "REPO"},
                               [[pki("person.p12"), PKI_PASSWORD], "Senha-Um1"])
        self.assertEqual(answer, {"error": {
            "id": "1",
            "message": "Keystore secret piece 504752455050 is empty; the keystore cannot be "
                       "opened with it"}})
        self.assertFalse(os.path.exists(self.home.file(KEYSTORE)))
        for piece in PIECES:
            self.assertEqual(os.path.getsize(self.home.file(piece)), 0)

    # ---- files of the keystore that are no regular files

    def test_a_pipe_or_a_device_in_a_keystore_file_is_answered_at_once(self):
        self.home.import_pkcs12("person", "Senha-Um1")
        plants = (("a pipe at the keystore", KEYSTORE, os.mkfifo,
                   "Cannot read repo.jks: it is not a regular file"),
                  ("a link to a device at the keystore", KEYSTORE,
                   lambda path: os.symlink("/dev/zero", path),
                   "Cannot read repo.jks: it is not a regular file"),
                  ("a pipe at a secret piece", PIECES[1], os.mkfifo,
                   "Cannot read 504752455053: it is not a regular file"))
        requests = (({"action": "getCertificate", "repository": "REPO", "serialNumber": "225"},
                     None),
                    ({"action": "repoChangePassword",
                      "criteria": {"fingerprint": fingerprint("person")}},
                     {"error": "error"}))
        for name, relative, plant, message in plants:
            path = self.home.file(relative)
            saved = path + ".saved"
            os.rename(path, saved)
            plant(path)
            for request, expected in requests:
                with self.subTest(plant=name, action=request["action"]):
                    # A hang would end in subprocess.TimeoutExpired.
                    answer = self.home.ask(request, ["Senha-Um1", "Nova-Senha3"])
                    self.assertEqual(answer, expected or {"error": {"id": "1",
                                                                    "message": message}})
            os.remove(path)
            os.rename(saved, path)
        self.assertExportOpensWith("person", "Senha-Um1")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--pki", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
