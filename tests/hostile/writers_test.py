#!/usr/bin/env python3
"""Every write is the writer's own and on disk before it is answered, through
the built host with a private home:

- a replacement passes through a hidden name of its own, so a user's file of
  such a name stays, and two writers held between their two names (strace
  delays their renames) never swap their files;
- signFiles writes nothing into the host's own folders;
- the secret is never made anew while anything stands at the keystore's name;
- a store's lock is named within its store in messages;
- installCertificate takes away only the key pair file it read, under the
  lock createCsr makes key pair files under;
- every file is flushed before it is named and its folder after, every folder
  made is flushed into its parent, all before the answer (a trace of the
  system calls shows it), and a failed flush fails the write.

Usage: writers_test.py --host BUILT_HOST --pki TEST_PKI_FOLDER
"""

import base64
import fcntl
import json
import os
import re
import shutil
import string
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from flock_waiters import waiting_for  # noqa: E402
from host_cases import ARGS, PKI_PASSWORD, Signer, main, openssl, pki, read, strace  # noqa: E402
from private_home import ANSWER_SECONDS, PrivateHome  # noqa: E402


PASSWORD = "Senha-Um1"
KEYSTORE_FOLDER = ".Quorivane"
PIECE_FOLDER_A = os.path.join(".config", "Quorivane")
PIECE_FOLDER_B = "{71192FE0-B7F9-4B0D-762B-0FC432265431}"
PIECES = [os.path.join(PIECE_FOLDER_A, "504752455050"), os.path.join(PIECE_FOLDER_A, "504752455053"),
          os.path.join(PIECE_FOLDER_B, "504752455054"), os.path.join(PIECE_FOLDER_B, "504752455051")]
IN_HOST_FOLDER = "Arquivo de saída não pode ser gravado nas pastas do próprio assinador."
NOT_WRITTEN = "falha gravando arquivo detached."


def write(path, data):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def delayed_renames(seconds):
    """The host held for seconds before each rename: between the hidden name
    of a replacement and its final name."""
    return strace("-o", "/dev/null", "-e", "inject=renameat:delay_enter=%d" % (seconds * 1000000))


def traced_delayed_renames(seconds, trace):
    """delayed_renames, with each rename written to the file trace: when it
    was entered and how long it took, its hold included."""
    return strace("-ttt", "-T", "-y", "-o", trace, "-e", "trace=renameat",
                  "-e", "inject=renameat:delay_enter=%d" % (seconds * 1000000))


def held_rename(trace, target):
    """(entered, left) of the one rename to target that a trace of
    traced_delayed_renames holds, in seconds since the epoch."""
    renames = []
    with open(trace) as f:
        for line in f:
            # renameat(folder, hidden name, folder, name), each folder
            # written with its path (-y).
            call = re.match(r'^(?:\d+ +)?(\d+\.\d+) renameat\(\d+<[^>]*>, "[^"]*", '
                            r'\d+<([^>]*)>, "([^"]*)"\) = 0 \(DELAYED\) <(\d+\.\d+)>$', line)
            if call and os.path.join(call.group(2), call.group(3)) == target:
                entered = float(call.group(1))
                renames.append((entered, entered + float(call.group(4))))
    assert len(renames) == 1, "renames to %s traced: %r" % (target, renames)
    return renames[0]


def target_derived_hidden_name(target):
    """The hidden name a scheme deriving it from the target's name alone
    (FNV-1a, six letters) picks: a page can compute it, and make two targets
    share one."""
    letters = string.ascii_uppercase + string.ascii_lowercase + string.digits
    value = 14695981039346656037
    for byte in os.path.basename(target).encode():
        value = ((value ^ byte) * 1099511628211) % (1 << 64)
    name = ""
    for _ in range(6):
        name += letters[value % 62]
        value //= 62
    return ".tmp-" + name


class Home(PrivateHome):
    """A home folder of its own for one case, and the host run in it."""

    def __init__(self):
        super().__init__(ARGS.host, "quori-writers-")

    def import_pkcs12(self, name="person", password=PASSWORD):
        answer = self.ask({"action": "importCertificate", "repository": "REPO"},
                          [[pki(name + ".p12"), PKI_PASSWORD], password])
        assert answer == {"result": "true"}, answer


def fingerprint(name):
    out = openssl("x509", "-in", pki(name + ".pem"), "-noout", "-fingerprint", "-sha1").decode()
    return out.strip().split("=", 1)[1].replace(":", " ").lower()


def verifies(signature, data):
    run = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-noverify",
                          "-in", signature, "-content", data, "-out", os.devnull],
                         capture_output=True, timeout=120)
    return run.returncode == 0


def wait_until(condition, what):
    deadline = time.monotonic() + ANSWER_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.05)


class Trace:
    """The system calls of one run that name, flush or make files, as
    `strace -f -y` wrote them, in order."""

    CALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)")
    DESCRIPTOR = re.compile(r"^(\d+)<(.*?)>(?:\(deleted\))?$")

    def __init__(self, path):
        self.calls = []
        with open(path) as f:
            for line in f:
                match = self.CALL.match(line)
                if match and match.group(3) != "-1":
                    self.calls.append((match.group(1), self.arguments(match.group(2))))

    @staticmethod
    def arguments(text):
        """The call's arguments: strings unquoted (the paths of this test need
        no escapes), descriptors as (fd, path)."""
        found = []
        for part in re.findall(r'"(?:[^"\\]|\\.)*"(?:\.\.\.)?|[^,]+', text):
            part = part.strip()
            if part.startswith('"'):
                found.append(part[1:part.rindex('"')])
                continue
            descriptor = Trace.DESCRIPTOR.match(part)
            found.append((int(descriptor.group(1)), descriptor.group(2)) if descriptor else part)
        return found

    def answer_index(self):
        """Where the framed answer is written to standard output."""
        for index, (name, arguments) in enumerate(self.calls):
            if name in ("write", "writev") and isinstance(arguments[0], tuple) and \
                    arguments[0][0] == 1:
                return index
        raise AssertionError("no answer written")

    def unflushed(self):
        """Every name given and folder made that is not on disk before the
        answer: a file linked into place without its descriptor flushed
        first, a name given or a folder made without its folder flushed
        after."""
        answer = self.answer_index()
        faults = []
        flushed = []  # (index, descriptor number, path)
        for index, (name, arguments) in enumerate(self.calls[:answer]):
            if name == "fsync":
                flushed.append((index, arguments[0][0], arguments[0][1]))

        def folder_flushed_after(index, folder):
            return any(i > index and path == folder for i, _, path in flushed)

        def at(folder, name):
            """A name looked up in a folder descriptor (or AT_FDCWD)."""
            if isinstance(folder, tuple) and not name.startswith("/"):
                return os.path.join(folder[1], name)
            return name

        for index, (name, arguments) in enumerate(self.calls[:answer]):
            if name == "linkat":
                source, target = arguments[1], at(arguments[2], arguments[3])
                number = re.match(r"/proc/self/fd/(\d+)$", source)
                if number and not any(i < index and fd == int(number.group(1))
                                      for i, fd, _ in flushed):
                    faults.append("linked unflushed: " + target)
                named = target
            elif name in ("rename", "link"):
                named = arguments[1]
            elif name in ("renameat", "renameat2"):
                named = at(arguments[2], arguments[3])
            elif name == "mkdir":
                named = arguments[0]
            elif name == "mkdirat":
                named = at(arguments[0], arguments[1])
            else:
                continue
            if not folder_flushed_after(index, os.path.dirname(named)):
                faults.append("%s %s: its folder is not flushed after" % (name, named))
        return faults

    def count(self, call):
        return sum(1 for name, _ in self.calls if name == call)


class WritersTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="quori-writers-keys-")
        cls.signer = Signer(cls.keys)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, True)

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.docs = self.home.file("Docs")
        os.mkdir(self.docs)

    def document(self, name, text):
        path = os.path.join(self.docs, name)
        write(path, text.encode() * 50)
        return path

    def need_strace(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")

    # ---- hidden names of the writer's own

    def test_a_replacement_leaves_a_users_file_of_a_hidden_name_alone(self):
        data = self.document("doc", "the document\n")
        target = os.path.join(self.docs, "doc.p7s")
        self.signer.sign(data, target)
        users = os.path.join(self.docs, target_derived_hidden_name(target))
        write(users, b"the user's own notes\n")
        answer = self.home.ask({"action": "signFiles",
                                "content": [self.signer.item(data, target)]})
        self.assertEqual(answer, {"result": [{"file": target, "status": True, "message": "OK"}]})
        self.assertEqual(read(users), b"the user's own notes\n")
        self.assertTrue(verifies(target, data))

    def test_two_replacements_held_between_their_names_do_not_cross(self):
        self.need_strace()
        # Two targets a target-derived scheme sends through one hidden name.
        names = ("contrato-1078863.pdf.p7s", "contrato-1574107.pdf.p7s")
        self.assertEqual(target_derived_hidden_name(names[0]), target_derived_hidden_name(names[1]))
        pairs = []
        for name in names:
            data = self.document(name[:-4], "the document " + name + "\n")
            target = os.path.join(self.docs, name)
            self.signer.sign(data, target)
            pairs.append((data, target))
        # The first links its hidden name and waits 3 s before its rename;
        # the second starts 1 s later and waits 4 s before its own: each has
        # named its file before the other renames.
        traces = [self.home.file("renames-%d" % i) for i in (1, 2)]
        first = self.home.start({"action": "signFiles",
                                 "content": [self.signer.item(*pairs[0])]},
                                wrapper=traced_delayed_renames(3, traces[0]))
        time.sleep(1)
        second = self.home.start({"action": "signFiles",
                                  "content": [self.signer.item(*pairs[1])]},
                                 wrapper=traced_delayed_renames(4, traces[1]))
        for process, (data, target) in zip((first, second), pairs):
            self.assertEqual(Home.answer(process), {"result": [
                {"file": target, "status": True, "message": "OK"}]})
        # Both were held at once: each entered its rename before the other
        # left its own.
        held = [held_rename(trace, target) for trace, (_, target) in zip(traces, pairs)]
        self.assertLess(max(entered for entered, _ in held), min(left for _, left in held),
                        "held apart: %r" % held)
        for data, target in pairs:
            self.assertTrue(verifies(target, data), target)
        self.assertEqual([n for n in os.listdir(self.docs) if n.startswith(".tmp-")], [])

    def test_a_keystore_change_held_between_its_names_keeps_the_keystore(self):
        self.need_strace()
        self.home.import_pkcs12()
        keystore = self.home.file(KEYSTORE_FOLDER, "repo.jks")
        # A page's output whose target-derived hidden name is the keystore's.
        page_target = self.home.file(KEYSTORE_FOLDER, "ly7gcp6.p7s")
        self.assertEqual(target_derived_hidden_name(page_target),
                         target_derived_hidden_name(keystore))
        change = self.home.start({"action": "repoChangePassword",
                                  "criteria": {"fingerprint": fingerprint("person")}},
                                 [PASSWORD, "Nova-Senha3"], wrapper=delayed_renames(3))
        time.sleep(1)
        data = self.document("page.txt", "whatever the page wants\n")
        answer = self.home.ask({"action": "signFiles",
                                "content": [self.signer.item(data, page_target)]})
        self.assertEqual(answer, {"result": [
            {"file": data, "status": False, "message": IN_HOST_FOLDER}]})
        self.assertEqual(Home.answer(change), {"result": True})
        self.assertFalse(os.path.lexists(page_target))
        answer = self.home.ask({"action": "getCertificate", "repository": "REPO",
                                "serialNumber": "225"})
        self.assertNotIn("error", answer)

    # ---- signFiles and the host's own folders

    def test_signatures_are_never_written_into_the_hosts_own_folders(self):
        data = self.document("page.txt", "whatever the page wants\n")
        self.home.import_pkcs12()  # the keystore and the secret's folders exist
        store = self.home.file(".quori-signer")
        os.makedirs(os.path.join(store, "certificates", "MY"), mode=0o700)
        link = self.home.file("innocent")
        os.symlink(self.home.file(KEYSTORE_FOLDER), link)
        executable_folder = os.path.dirname(os.path.realpath(ARGS.host))
        rows = (
            ("the keystore's folder", self.home.file(KEYSTORE_FOLDER, "x.p7s")),
            ("the pending key pairs' folder", self.home.file(KEYSTORE_FOLDER, "pending", "x.p7s")),
            ("a secret pieces' folder", self.home.file(PIECE_FOLDER_A, "x.p7s")),
            ("the other secret pieces' folder", self.home.file(PIECE_FOLDER_B, "x.p7s")),
            ("the stores' folder", os.path.join(store, "x.p7s")),
            ("a store", os.path.join(store, "certificates", "MY", "x.p7s")),
            ("a link to the keystore's folder", os.path.join(link, "x.p7s")),
            ("a path through ..", os.path.join(self.docs, "..", KEYSTORE_FOLDER, "x.p7s")),
            ("the executable's folder", os.path.join(executable_folder, "x.p7s")),
        )
        os.makedirs(self.home.file(KEYSTORE_FOLDER, "pending"), mode=0o700, exist_ok=True)
        for what, target in rows:
            with self.subTest(what):
                before = set(os.listdir(os.path.dirname(target)))
                answer = self.home.ask({"action": "signFiles",
                                        "content": [self.signer.item(data, target)]})
                self.assertEqual(answer, {"result": [
                    {"file": data, "status": False, "message": IN_HOST_FOLDER}]})
                self.assertEqual(set(os.listdir(os.path.dirname(target))), before)
        # A data file there names its default output there too; a folder of
        # the user's beside them is written as ever, and so are the others
        # of the same list.
        inside = self.home.file(KEYSTORE_FOLDER, "repo.jks")
        mine = os.path.join(self.docs, "mine.p7s")
        item = self.signer.item(data, mine)
        default_output = {"path": inside, "type": "detached", "value": item["value"]}
        answer = self.home.ask({"action": "signFiles", "content": [default_output, item]})
        self.assertEqual(answer, {"result": [
            {"file": inside, "status": False, "message": IN_HOST_FOLDER},
            {"file": mine, "status": True, "message": "OK"}]})
        self.assertFalse(os.path.exists(inside + ".detached.p7s"))

    # ---- the secret

    def test_a_keystore_name_holding_a_dangling_link_keeps_the_secret(self):
        # A creation of the secret was killed after its first piece; the
        # keystore lies on a disk not mounted now.
        write(self.home.file(PIECES[0]), b"0a1b2c3d\n")
        write(self.home.file(KEYSTORE_FOLDER, "secret-incomplete"), b"")
        keystore = self.home.file(KEYSTORE_FOLDER, "repo.jks")
        os.symlink("/media/quori-backup-not-mounted/repo.jks", keystore)
        answer = self.home.ask({"action": "importCertificate", "repository": "REPO"},
                               [[pki("person.p12"), PKI_PASSWORD], PASSWORD])
        self.assertEqual(answer, {"error": {
            "id": "1",
            "message": "Keystore secret piece 504752455053 is missing; the keystore repo.jks "
                       "cannot be opened without it"}})
        self.assertEqual(os.readlink(keystore), "/media/quori-backup-not-mounted/repo.jks")
        self.assertEqual(read(self.home.file(PIECES[0])), b"0a1b2c3d\n")
        for piece in PIECES[1:]:
            self.assertFalse(os.path.exists(self.home.file(piece)), piece)

    # ---- the stores' messages

    def test_a_store_lock_that_is_a_link_is_named_within_its_store(self):
        my = self.home.file(".quori-signer", "certificates", "MY")
        os.makedirs(my, mode=0o700)
        os.symlink(self.home.file("elsewhere"), os.path.join(my, ".lock"))
        answer = self.home.ask({"action": "importCertificate", "repository": "CAPI"},
                               [[pki("person.p12"), PKI_PASSWORD], PASSWORD])
        message = json.dumps(answer, ensure_ascii=False)
        self.assertIn("MY/.lock (it is a symbolic link)", message)
        self.assertNotIn(self.home.path, message)
        self.assertFalse(os.path.exists(self.home.file("elsewhere")))

    # ---- waiting key pairs

    def test_an_installation_takes_away_only_the_key_pair_it_read(self):
        certificate = self.issue(self.request_key_pair("a"))
        self.request_key_pair("b")
        data_lock = self.home.file(".quori-signer", ".lock")
        key_pair = self.home.file("a.pfxk")
        newer = read(self.home.file("b.pfxk"))
        lock = os.open(data_lock, os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
            install = self.home.start({"action": "installCertificate", "issuingType": "SOFTWARE",
                                       "alias": "a", "certificatePem": certificate},
                                      ["Senha123"])
            wait_until(lambda: waiting_for(data_lock) >= 1 or install.poll() is not None,
                       "the installation to wait for the key pairs' lock")
            # Meanwhile the key pair it read went, and a new one was made
            # under the same name.
            os.remove(key_pair)
            os.rename(self.home.file("b.pfxk"), key_pair)
        finally:
            os.close(lock)
        self.assertEqual(Home.answer(install), {"result": True})
        self.assertEqual(read(key_pair), newer)
        self.assertTrue(os.path.isfile(self.home.file("Desktop", "a_out.pfx")))

        # createCsr makes its file under the same lock.
        lock = os.open(data_lock, os.O_RDWR)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
            make = self.home.start({"action": "createCsr", "issuingType": "SOFTWARE",
                                    "alias": "c", "keyLength": "1024"}, ["Senha123"])
            wait_until(lambda: waiting_for(data_lock) >= 1 or make.poll() is not None,
                       "createCsr to wait for the key pairs' lock")
            self.assertIsNone(make.poll())
            self.assertFalse(os.path.exists(self.home.file("c.pfxk")))
        finally:
            os.close(lock)
        self.assertIn("result", Home.answer(make))
        self.assertTrue(os.path.isfile(self.home.file("c.pfxk")))

    def request_key_pair(self, alias):
        """createCsr of a software key pair: the request's Base64."""
        answer = self.home.ask({"action": "createCsr", "issuingType": "SOFTWARE",
                                "alias": alias, "keyLength": "2048"}, ["Senha123"])
        self.assertIn("result", answer)
        return answer["result"]

    def issue(self, request_base64):
        """A certificate the test PKI's issuing CA makes from the request."""
        request = self.home.file("request.der")
        write(request, base64.b64decode(request_base64))
        der = openssl("x509", "-req", "-inform", "DER", "-in", request, "-CA", pki("issuing.pem"),
                      "-CAkey", pki("issuing.key.pem"), "-days", "30", "-outform", "DER")
        return base64.b64encode(der).decode()

    # ---- on disk before answered

    def traced(self, request, dialogs=()):
        """The answer to request and the trace of its run."""
        trace = self.home.file("trace-%d" % (self.home.runs + 1))
        answer = self.home.ask(request, dialogs, strace(
            "-y", "-s", "0", "-o", trace, "-e",
            "trace=fsync,linkat,link,rename,renameat,renameat2,mkdir,mkdirat,write,writev"))
        return answer, Trace(trace)

    def test_every_file_and_folder_is_on_disk_before_the_answer(self):
        self.need_strace()
        data = self.document("doc", "the document\n")
        target = os.path.join(self.docs, "doc.p7s")
        certificate = self.issue(self.request_key_pair("a"))
        rows = (
            ("signFiles, a new signature",
             lambda: {"action": "signFiles", "content": [self.signer.item(data, target)]}, (),
             {"result": [{"file": target, "status": True, "message": "OK"}]}),
            ("signFiles, a signature replaced",
             lambda: {"action": "signFiles", "content": [self.signer.item(data, target)]}, (),
             {"result": [{"file": target, "status": True, "message": "OK"}]}),
            ("the keystore's first run: folders, secret pieces, keystore",
             lambda: {"action": "importCertificate", "repository": "REPO"},
             [[pki("person.p12"), PKI_PASSWORD], PASSWORD], {"result": "true"}),
            ("a keystore change",
             lambda: {"action": "repoChangePassword",
                      "criteria": {"fingerprint": fingerprint("person")}},
             [PASSWORD, "Nova-Senha3"], {"result": True}),
            ("an export",
             lambda: {"action": "repoExportCertificate",
                      "criteria": {"fingerprint": fingerprint("person")}},
             ["Nova-Senha3", "Exporta-1", self.home.file("person.pfx")], {"result": True}),
            ("a key pair made",
             lambda: {"action": "createCsr", "issuingType": "SOFTWARE", "alias": "b",
                      "keyLength": "1024"}, ["Senha123"], None),
            ("an installation: desktop file, store, key container",
             lambda: {"action": "installCertificate", "issuingType": "SOFTWARE", "alias": "a",
                      "certificatePem": certificate}, ["Senha123"], {"result": True}),
        )
        for what, request, dialogs, expected in rows:
            with self.subTest(what):
                answer, trace = self.traced(request(), dialogs)
                if expected is None:
                    self.assertIn("result", answer)
                else:
                    self.assertEqual(answer, expected)
                self.assertGreater(trace.count("fsync"), 0)
                self.assertEqual(trace.unflushed(), [])
        self.assertTrue(verifies(target, data))

    def test_a_failed_flush_is_a_failed_write(self):
        self.need_strace()
        data = self.document("doc", "the document\n")
        target = os.path.join(self.docs, "doc.p7s")
        failing = strace("-o", "/dev/null", "-e", "inject=fsync:error=EIO")
        answer = self.home.ask({"action": "signFiles",
                                "content": [self.signer.item(data, target)]}, wrapper=failing)
        self.assertEqual(answer, {"result": [
            {"file": data, "status": False, "message": NOT_WRITTEN}]})
        self.assertFalse(os.path.exists(target))
        answer = self.home.ask({"action": "importCertificate", "repository": "REPO"},
                               [[pki("person.p12"), PKI_PASSWORD], PASSWORD], wrapper=failing)
        self.assertIn("error", answer)
        self.assertFalse(os.path.exists(self.home.file(KEYSTORE_FOLDER, "repo.jks")))


if __name__ == "__main__":
    main()
