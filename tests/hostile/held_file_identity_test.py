#!/usr/bin/env python3
"""A file is judged on the file held, not on an inode number read earlier,
through the built host with a private home in a part of the disk of its own,
where a freed inode number goes to the next file made (each case asserts it
first):

- installCertificate takes away only the key pair file it read: A reads the
  key pair and is held (strace delays its flock of the key pairs' lock) until
  B has installed the same key pair and taken the file away and C has made a
  new key pair under the same name; C's key pair stays.
- digestFiles answers a file named twice in one request with the digest of
  the file each reading found: the host is held (strace delays its opening of
  the file named in between) while the file is taken away and another of the
  same size made under its name. A host with few descriptors lets the files
  it holds go and still answers every file right.

Usage: held_file_identity_test.py --host BUILT_HOST --pki TEST_PKI_FOLDER
"""

import base64
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from host_cases import ARGS, main, openssl, pki, read  # noqa: E402
from private_home import ANSWER_SECONDS, PrivateHome  # noqa: E402


PASSWORD = "Senha123"
SYSCALLS = {"flock": 73, "openat": 257}  # x86_64


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def sha256(data):
    return base64.b64encode(hashlib.sha256(data).digest()).decode()


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


def same_file(a, b):
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def open_files(pid):
    """The status of every file process pid holds open."""
    folder = "/proc/%d/fd" % pid
    found = []
    for fd in os.listdir(folder):
        try:
            found.append(os.stat(os.path.join(folder, fd)))
        except OSError:
            pass
    return found


def standing_at(pid, call, path):
    """Whether process pid stands at the entry of call (flock or openat) of
    path."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
        if not fields or fields[0] != str(SYSCALLS[call]):
            return False
        if call == "flock":
            return os.readlink("/proc/%d/fd/%d" % (pid, int(fields[1], 16))) == path
        with open("/proc/%d/mem" % pid, "rb") as mem:
            mem.seek(int(fields[2], 16))
            return mem.read(len(path) + 1) == os.fsencode(path) + b"\0"
    except (OSError, ValueError, IndexError):
        return False


class Home(PrivateHome):
    """A home folder of its own for one case. The dialog scripts and records
    of its runs are kept on another file system (/dev/shm), so that the files
    made on the home folder's disk while the case runs are the hosts' and the
    case's own: none of them takes a freed inode number before the file the
    case makes."""

    def __init__(self):
        super().__init__(ARGS.host, "quori-held-file-")
        # A folder the file system takes for the top of a hierarchy (chattr
        # +T): ext4 places a folder made in it in a part of the disk of its
        # own, where no other program's files are made or taken away.
        self.top = self.path
        subprocess.run(["chattr", "+T", self.top], check=True, timeout=60)
        self.path = tempfile.mkdtemp(prefix="home-", dir=self.top)
        self.elsewhere = tempfile.mkdtemp(prefix="quori-held-file-", dir="/dev/shm")

    def remove(self):
        shutil.rmtree(self.elsewhere, ignore_errors=True)
        shutil.rmtree(self.top, ignore_errors=True)

    def file(self, *relative):
        if relative and relative[0].startswith(("dialogs-", "record-")):
            return os.path.join(self.elsewhere, *relative)
        return super().file(*relative)


class Held:
    """A host run under strace, which holds it at the entry of every call
    (flock or openat) of path until release() stops strace (-I 1 lets the
    signal in): strace ends the shell it started and lets go of the host, the
    shell's child, which runs on untraced."""

    def __init__(self, home, call, path, request, dialogs=()):
        self.call = call
        self.path = path
        wrapper = ["strace", "-I", "1", "-f", "-qq", "-o", "/dev/null", "-P", path,
                   "-e", "trace=" + call, "-e", "inject=%s:delay_enter=3600s" % call,
                   "--", "/bin/sh", "-c", '"$@"', "sh"]
        self.process = home.start(request, dialogs, wrapper)

    def host(self):
        for shell in children(self.process.pid):
            for host in children(shell):
                return host
        return None

    def wait_until_held(self):
        deadline = time.monotonic() + ANSWER_SECONDS
        while True:
            if self.held():
                return
            if self.process.poll() is not None:
                raise AssertionError("the host ended before its %s of %s" % (self.call, self.path))
            if time.monotonic() > deadline:
                raise AssertionError("the host never came to its %s of %s"
                                     % (self.call, self.path))
            time.sleep(0.05)

    def held(self):
        host = self.host()
        return host is not None and standing_at(host, self.call, self.path)

    def holds_file_of(self, status):
        """Whether the host holds open the file whose status was taken."""
        return any(same_file(held, status) for held in open_files(self.host()))

    def release(self):
        self.process.send_signal(signal.SIGTERM)

    def answer(self):
        return PrivateHome.answer(self.process)


class HeldFileIdentityTest(unittest.TestCase):

    def setUp(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        self.home = Home()
        self.addCleanup(self.home.remove)

    def request_key_pair(self, alias):
        """createCsr of a software key pair: the request's Base64."""
        answer = self.home.ask({"action": "createCsr", "issuingType": "SOFTWARE",
                                "alias": alias, "keyLength": "1024"}, [PASSWORD])
        self.assertIn("result", answer)
        return answer["result"]

    def issue(self, request_base64):
        """A certificate the test PKI's issuing CA makes from the request."""
        request = os.path.join(self.home.elsewhere, "request.der")
        with open(request, "wb") as f:
            f.write(base64.b64decode(request_base64))
        der = openssl("x509", "-req", "-inform", "DER", "-in", request,
                      "-CA", pki("issuing.pem"),
                      "-CAkey", pki("issuing.key.pem"),
                      "-days", "30", "-outform", "DER")
        os.remove(request)
        return base64.b64encode(der).decode()

    def install(self, alias, certificate):
        return {"action": "installCertificate", "issuingType": "SOFTWARE", "alias": alias,
                "certificatePem": certificate}

    def assert_freed_inode_goes_to_the_next_file(self):
        """The file system gives the inode number of a file just taken away
        to the next file made here: a name's inode number alone would judge
        a new file the one taken away."""
        probe = self.home.file("probe")
        with open(probe, "wb"):
            pass
        freed = os.stat(probe).st_ino
        os.remove(probe)
        with open(probe, "wb"):
            pass
        self.assertEqual(os.stat(probe).st_ino, freed,
                         "this folder does not give a freed inode number to the next file")
        os.remove(probe)

    def test_an_installation_leaves_a_key_pair_made_anew_after_its_reading(self):
        key_pair = self.home.file("maria.pfxk")
        certificate = self.issue(self.request_key_pair("maria"))
        data_lock = self.home.file(".quori-signer", ".lock")
        read_file = os.stat(key_pair)
        self.assert_freed_inode_goes_to_the_next_file()

        # A reads the key pair and is held before the lock it removes under.
        a = Held(self.home, "flock", data_lock, self.install("maria", certificate), [PASSWORD])
        try:
            a.wait_until_held()
            # B installs the same key pair and takes its file away.
            self.assertEqual(self.home.ask(self.install("maria", certificate), [PASSWORD]),
                             {"result": True})
            self.assertFalse(os.path.exists(key_pair))
            # C makes a new key pair under the same name.
            self.request_key_pair("maria")
            newer = read(key_pair)
            self.assertTrue(a.held(), "A went on before B and C")
            # The inode number of the file A read is C's now, unless A holds
            # that file still.
            self.assertTrue(same_file(os.stat(key_pair), read_file)
                            or a.holds_file_of(read_file),
                            "the file A read was freed and its inode number went elsewhere")
        finally:
            a.release()
        self.assertEqual(a.answer(), {"result": True})
        self.assertTrue(os.path.exists(key_pair), "C's new key pair was taken away")
        self.assertEqual(read(key_pair), newer)

    def test_a_file_named_again_after_its_replacement_has_the_new_files_digest(self):
        named_twice = self.home.file("named-twice")
        between = self.home.file("between")
        write(named_twice, b"the first file\n")
        write(between, b"in between\n")
        first = os.stat(named_twice)
        self.assert_freed_inode_goes_to_the_next_file()

        digest = Held(self.home, "openat", between,
                      {"action": "digestFiles", "hash": "SHA256",
                       "files": [named_twice, between, named_twice]})
        try:
            digest.wait_until_held()
            os.remove(named_twice)
            write(named_twice, b"the later file\n")
            self.assertTrue(digest.held(), "the host went on before the file was replaced")
            self.assertTrue(same_file(os.stat(named_twice), first)
                            or digest.holds_file_of(first),
                            "the first file was freed and its inode number went elsewhere")
        finally:
            digest.release()
        self.assertEqual(digest.answer(), {"result": [
            {"file": named_twice, "hash": sha256(b"the first file\n")},
            {"file": between, "hash": sha256(b"in between\n")},
            {"file": named_twice, "hash": sha256(b"the later file\n")}]})

    def test_files_held_are_let_go_when_descriptors_run_out(self):
        # Far more distinct files than descriptors, each named twice.
        files = []
        for i in range(60):
            files.append(self.home.file("file-%d" % i))
            write(files[-1], b"file %d\n" % i)
        named = files + files[::-1]
        answer = self.home.ask({"action": "digestFiles", "hash": "SHA256", "files": named},
                               wrapper=["prlimit", "--nofile=24:24", "--"])
        self.assertEqual(answer, {"result": [
            {"file": path, "hash": sha256(read(path))} for path in named]})


if __name__ == "__main__":
    main()
