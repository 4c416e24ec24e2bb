#!/usr/bin/env python3
"""Work a hostile web page can make the host do, through the built host: each
request must be answered or refused within a bound of time and peak memory.

Each row runs the host alone (one at a time, so that rows do not share the
machine) and reads its resources from wait4: the processor time it used (user
and system) and its peak resident memory. The time bound is on processor time,
which a busy machine does not stretch; the wall time of a run is only guarded
against a hang, at ten times the time bound. Bounds: PROCESSOR_SECONDS and
256 MiB. A sanitizer build (--sanitized), whose instrumentation takes 14-18
times as long, runs every row too for its answer and its peak memory (512 MiB),
with no bound on its processor time: only the same guard against a hang. Both
stay far below what the unbounded work took (minutes, gigabytes).

Usage: bounded_work_test.py --host BUILT_HOST [--sanitized]
"""

import argparse
import base64
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

ARGS = None

# The processor time a row may take in the optimised build: over three times
# the most a row took there (2.3 s: 60 MiB of text in an answer, on a machine
# busy with other work), so that it holds on a machine half as fast again.
PROCESSOR_SECONDS = 7

# The most JSON values a request may hold.
MAX_VALUES = 250_000
# The longest member name a request may hold (bytes between its quotes).
MAX_NAME_BYTES = 65536
# The longest number a request may hold (characters).
MAX_NUMBER_CHARS = 400
# The deepest a request's lists and objects may lie, the root counting as one.
MAX_DEPTH = 1000
EMPTY_REQUEST = b'{ "error": "Mensagem vazia" }'


def check_with_list(element, count):
    """A check request whose member "x" is a list of count copies of element."""
    return b'{"action":"check","x":[' + (element + b",") * (count - 1) + element + b"]}"


def nested_check(levels):
    """A check request whose lists lie levels deep, its root included."""
    return b'{"action":"check","x":' + b"[" * (levels - 1) + b"]" * (levels - 1) + b"}"


def check_with_object(count):
    """A check request whose member "x" is an object of count members."""
    members = b",".join(b'"k%d":0' % i for i in range(count))
    return b'{"action":"check","x":{' + members + b"}}"


class Run:
    """One run of the host: its answer (the framed body), exit status, processor
    seconds, peak memory in MiB and wall seconds. /usr/bin/time measures it: a
    child of this (large) process would count this process's memory as its own
    until it runs the host."""

    def __init__(self, body, home):
        frame = struct.pack("<I", len(body)) + body
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        report = os.path.join(home, "time.txt")
        started = time.monotonic()
        try:
            run = subprocess.run(["/usr/bin/time", "-f", "%x %U %S %M", "-o", report, ARGS.host,
                                  "chrome-extension://quori/"], input=frame, capture_output=True,
                                 cwd=home, env=env, timeout=ARGS.hang_seconds)
            self.hung = False
        except subprocess.TimeoutExpired:
            self.hung = True
            run = None
        self.wall = time.monotonic() - started
        self.status, self.cpu, self.peak_mib, self.answer = -1, 0.0, 0.0, None
        if run is None:
            return
        with open(report) as f:
            status, user, system, kib = f.read().split()[-4:]
        self.status = int(status)
        self.cpu = float(user) + float(system)
        self.peak_mib = int(kib) / 1024
        out = run.stdout
        if len(out) >= 4 and struct.unpack("<I", out[:4])[0] == len(out) - 4:
            self.answer = out[4:]

    def describe(self):
        return "%.2f s processor, %.2f s wall, peak %.0f MiB, status %d" % (
            self.cpu, self.wall, self.peak_mib, self.status)


class BoundedWorkTest(unittest.TestCase):

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="quori-bounded-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def assertBounded(self, body, expected):
        """One run of body: answered with expected (bytes, a JSON value
        compared after parsing, or a test of the parsed answer), exit status 0,
        within the bounds."""
        run = Run(body, self.home)
        sys.stderr.write("  %.1f MB request: %s\n" % (len(body) / 1e6, run.describe()))
        self.assertFalse(run.hung, "no answer within %d s" % ARGS.hang_seconds)
        self.assertEqual(run.status, 0)
        self.assertIsNotNone(run.answer, "no framed answer")
        if isinstance(expected, bytes):
            self.assertEqual(run.answer, expected)
        elif callable(expected):
            self.assertTrue(expected(json.loads(run.answer)), run.answer[:300])
        else:
            self.assertEqual(json.loads(run.answer), expected)
        if not ARGS.sanitized:
            self.assertLessEqual(run.cpu, PROCESSOR_SECONDS, run.describe())
        self.assertLessEqual(run.peak_mib, ARGS.mebibytes, run.describe())

    def test_request_trees_are_bounded_before_they_are_built(self):
        rows = (
            ("10 million numbers (20 MB)", check_with_list(b"0", 10_000_000), EMPTY_REQUEST),
            ("20 million empty lists (60 MB)", check_with_list(b"[]", 20_000_000), EMPTY_REQUEST),
            # The object, "check", the list: three values beside the numbers.
            ("the most values a request may hold", check_with_list(b"0", MAX_VALUES - 3),
             {"result": True}),
            ("one value more", check_with_list(b"0", MAX_VALUES - 2), EMPTY_REQUEST),
            ("members of one object, as many as may be", check_with_object(MAX_VALUES - 3),
             {"result": True}),
            ("lists of one text, as many as may be",
             check_with_list(b'["abcdefghijklmnopqrstuvwxyz"]', (MAX_VALUES - 3) // 2),
             {"result": True}),
            # The reader would hold a name three times over.
            ("a member name of 60 MiB", b'{"action":"check","' + b"k" * (60 << 20) + b'":0}',
             EMPTY_REQUEST),
            ("member names as long as may be, 15 MiB of them",
             b'{"action":"check",' + b",".join(b'"%07d' % i + b"k" * (MAX_NAME_BYTES - 7) + b'":0'
                                               for i in range(240)) + b"}",
             {"result": True}),
            # The reader would hold a long number several times over, and
            # cannot hold one too large for a double at all.
            ("a number of 63 MiB with a fraction",
             b'{"action":"check","x":1.' + b"0" * (63 << 20) + b"}", EMPTY_REQUEST),
            ("a number of 63 MiB of digits", b'{"action":"check","x":' + b"1" * (63 << 20) + b"}",
             EMPTY_REQUEST),
            ("numbers as long as may be",
             b'{"action":"check","x":[' + b",".join([b"0." + b"1" * (MAX_NUMBER_CHARS - 2)] * 1000)
             + b"]}", {"result": True}),
            ("a number one character longer",
             b'{"action":"check","x":0.' + b"1" * (MAX_NUMBER_CHARS - 1) + b"}", EMPTY_REQUEST),
            # The reader stops on lists nested deeper than it reads: the
            # request went unanswered.
            ("lists nested as deep as may be", nested_check(MAX_DEPTH), {"result": True}),
            ("one level deeper", nested_check(MAX_DEPTH + 1), EMPTY_REQUEST),
            ("60 MiB of opening brackets", b'{"action":"check","x":' + b"[" * (60 << 20) + b"}",
             EMPTY_REQUEST),
        )
        for name, body, expected in rows:
            with self.subTest(name):
                sys.stderr.write("%s\n" % name)
                self.assertBounded(body, expected)

    def test_digest_files_reads_no_file_the_kernel_makes_up(self):
        # /proc/self/pagemap reads as 256 GiB; a request may name it 1000 times.
        body = json.dumps({"action": "digestFiles", "hash": "SHA256",
                           "files": ["/proc/self/pagemap"] * 1000}).encode()
        expected = {"result": [{"file": "/proc/self/pagemap", "hash": "not exist"}] * 1000}
        self.assertBounded(body, expected)

    def test_digest_files_reads_a_file_named_again_once(self):
        # One file of 32 MiB named 1000 times: read 1000 times, 24 s.
        path = os.path.join(self.home, "large.bin")
        digest = hashlib.sha256()
        with open(path, "wb") as f:
            for i in range(32):
                block = bytes([i]) * (1 << 20)
                f.write(block)
                digest.update(block)
        body = json.dumps({"action": "digestFiles", "hash": "SHA256",
                           "files": [path] * 1000}).encode()
        answer = {"file": path, "hash": base64.b64encode(digest.digest()).decode()}
        self.assertBounded(body, {"result": [answer] * 1000})

    def test_a_list_read_as_text_is_not_written_whole(self):
        # A member read as text that is a list: 60 MiB of control bytes were
        # written as 360 MiB of escapes (1.5 GiB, 4-7 s) only to find the
        # member there.
        controls = b"\x02" * (60 << 20)
        rows = (
            ("sign, \"encoding\"", b'{"action":"sign","encoding":["' + controls + b'"]}',
             {"error": {"id": "6", "message": "Trasacao sign - Parametro(type) e obrigatario"}}),
            ("listPKCS11, \"pkcs11List\"",
             b'{"action":"listPKCS11","pkcs11List":["' + controls + b'"]}',
             {"error": "in Json::Value::find(begin, end): requires objectValue or nullValue"}),
            # Signed as text only once a certificate is there to sign it.
            ("signDetached, \"content\", no such certificate",
             b'{"action":"signDetached","serialNumber":"123","encoding":"text","content":["'
             + controls + b'"]}', {"error": "error"}),
        )
        for name, body, expected in rows:
            with self.subTest(name):
                sys.stderr.write("%s\n" % name)
                self.assertBounded(body, expected)

    def test_list_pkcs11_refuses_a_long_list_unlooked(self):
        # Candidates whose file exists but is no module the host would load:
        # every one would be looked at.
        module = os.path.join(self.home, "module.so")
        with open(module, "wb") as f:
            f.write(b"not a module")
        too_many = {"error": "Lista de PKCS11 contida na mensagem com mais de 1000 elementos."}
        rows = (
            # Four values each: more than a request may hold.
            ("200,000 candidates", 200_000, EMPTY_REQUEST),
            ("as many candidates as a request may hold", (MAX_VALUES - 3) // 4, too_many),
        )
        for name, count, expected in rows:
            with self.subTest(name):
                sys.stderr.write("%s\n" % name)
                candidates = [{"description": "m%d" % i, "path": module, "os": "linux"}
                              for i in range(count)]
                body = json.dumps({"action": "listPKCS11", "pkcs11List": candidates},
                                  separators=(",", ":")).encode()
                self.assertBounded(body, expected)

    def assertBoundedWithDialogs(self, body, expected, script_lines):
        """assertBounded with the dialogs answered by script_lines, or, when
        None, asked with neither a script nor a display (they cancel)."""
        unset = ["DISPLAY", "WAYLAND_DISPLAY", "QUORI_DIALOG_RECORD", "QUORI_DIALOG_SCRIPT"]
        with mock.patch.dict(os.environ):
            if script_lines is not None:
                script = os.path.join(self.home, "dialogs")
                with open(script, "w") as f:
                    f.writelines(line + "\n" for line in script_lines)
                os.environ["QUORI_DIALOG_SCRIPT"] = script
                unset.remove("QUORI_DIALOG_SCRIPT")
            for name in unset:
                os.environ.pop(name, None)
            self.assertBounded(body, expected)

    def test_no_action_copies_the_whole_request(self):
        # Requests carrying a document or a text as large as may be (63 MiB,
        # the request inside the 64 MiB cap), written as it is between the
        # quotes of a member. The dialog library gets the request with its long
        # values as their length and digest.
        large = 63 << 20

        def with_member(members, member, text):
            head = json.dumps(members, separators=(",", ":")).encode()
            return head[:-1] + b',"' + member + b'":' + text + b"}"

        cancelled = {"error": {"id": "10", "message": "Operação Cancelada."}}
        criteria = {"fingerprint": "00 11", "serialNumber": "1"}
        change_password = with_member({"action": "repoChangePassword", "criteria": criteria},
                                       b"x", b'"' + b"\x02" * large + b'"')
        sign = with_member({"action": "sign", "repository": "REPO", "encoding": "base64",
                            "type": "attached", "signType": "CMS", "hash": "SHA256",
                            "criteria": criteria},
                           b"content", b'[{"id":"1","value":"' + b"QUJD" * (large // 4) + b'"}]')
        csr = {"action": "createCsrWithSubjectAndSan", "issuingType": "SOFTWARE", "alias": "a",
               "provider": "", "keyLength": "1024",
               "subject": [{"field": "CN", "type": "", "content": "x"}]}
        csr_text = with_member(csr, b"x", b'"' + b"a" * large + b'"')
        # Its subject is read once the password is typed; an empty one is
        # answered as every parameter the action cannot use.
        csr_no_subject = with_member(dict(csr, subject=[]), b"x", b'"' + b"a" * large + b'"')
        rows = (
            ("repoChangePassword, 63 MiB of 0x02, its dialog cancelled", change_password,
             cancelled, ["null"]),
            ("repoChangePassword, 63 MiB of 0x02, its dialog unscripted", change_password,
             cancelled, None),
            ("sign REPO, a 63 MiB Base64 document", sign, cancelled, None),
            ("createCsrWithSubjectAndSan, a 63 MiB text", csr_text,
             {"error": "Operação cancelada."}, None),
            # A comment before the request, read as it is read without one.
            ("createCsrWithSubjectAndSan, a 63 MiB text after a comment", b"/**/" + csr_text,
             {"error": "Operação cancelada."}, None),
            ("createCsrWithSubjectAndSan, a 63 MiB text after a comment, password typed",
             b"/**/" + csr_no_subject, {"error": "Invalid Key Length"}, ['"Senha123Aa"']),
        )
        for name, body, expected, script_lines in rows:
            with self.subTest(name):
                sys.stderr.write("%s\n" % name)
                self.assertBoundedWithDialogs(body, expected, script_lines)

    def test_page_texts_reach_no_dialog_and_no_answer_whole(self):
        # A page's texts the PIN dialog is given (a module, the message after
        # a wrong PIN) and texts an answer holds: 60 MiB of bytes the writer
        # escapes (control bytes 6 bytes each, bytes that are no UTF-8 as
        # U+FFFD) cost 1.1-1.5 GiB and up to 6 s.
        cancelled = {"error": {"id": "10", "message": "Operação Cancelada."}}
        softhsm = "/usr/lib/softhsm/libsofthsm2.so"
        for fill_name, fill in (("control bytes", b"\x02"), ("bytes that are no UTF-8", b"\xff")):
            text = b'"' + fill * (60 << 20) + b'"'
            sign = {"action": "sign", "repository": "PKCS11", "encoding": "text",
                    "type": "attached", "hash": "SHA256", "criteria": {"serialNumber": "1"},
                    "content": [{"id": "1", "value": "x"}]}
            head = json.dumps(sign, separators=(",", ":")).encode()[:-1]
            rows = (
                ("sign PKCS11, \"provider\"", head + b',"provider":' + text + b"}", cancelled),
                ("sign PKCS11, \"messageValidate\"",
                 head + b',"provider":"' + softhsm.encode() + b'","validatePassword":"false",'
                 b'"messageValidate":' + text + b"}", cancelled),
                ("listPKCS11, a module's \"description\"",
                 b'{"action":"listPKCS11","pkcs11List":[{"path":"' + softhsm.encode()
                 + b'","os":"linux","description":' + text + b"}]}", {"error": "error"}),
                ("signFiles, \"path\"",
                 b'{"action":"signFiles","content":[{"type":"detached","value":"-","path":'
                 + text + b"}]}",
                 lambda answer: answer["error"]["message"].startswith("Resposta grande demais")),
            )
            for name, body, expected in rows:
                with self.subTest("%s of %s" % (name, fill_name)):
                    sys.stderr.write("%s of %s\n" % (name, fill_name))
                    self.assertBoundedWithDialogs(body, expected, None)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--sanitized", action="store_true")
    ARGS, rest = parser.parse_known_args()
    ARGS.host = os.path.abspath(ARGS.host)
    ARGS.mebibytes = 512 if ARGS.sanitized else 256
    ARGS.hang_seconds = PROCESSOR_SECONDS * 10
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
