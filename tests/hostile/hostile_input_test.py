#!/usr/bin/env python3
"""Requests a hostile web page could send, through the built host.

For every action, each member the action reads is left out, given every wrong
JSON type, the empty string, a 1 MB string, bytes that are not UTF-8, a NUL
inside, and path separators with "..". Every run must end within a few
seconds with exit status 0 and one framed JSON answer holding "result" or
"error", and write nothing outside the folders the host owns in its (fresh)
home: the certificate stores, the keystore and its secret, the key-pair files
of certificate requests. Dialogs find no answer (an empty script): they cancel.

Usage: hostile_input_test.py --host BUILT_HOST [--jobs N] [--seconds S]
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

# What each action reads from a request, with an ordinary value.
CRITERIA = {"fingerprint": "00 11", "serialNumber": "1"}
ACTIONS = {
    "getVersion": {},
    "check": {},
    "getDownload": {},
    "listCertificates": {"repository": "CAPI", "provider": ""},
    "hasPrivateKey": {"fingerprint": "00112233445566778899aabbccddeeff00112233"},
    "sign": {"repository": "CAPI", "encoding": "base64", "type": "attached", "signType": "CMS",
             "hash": "SHA256", "criteria": CRITERIA, "content": [{"id": "1", "value": "YWJj"}]},
    "signDetached": {"serialNumber": "1", "content": "abc", "encoding": "text"},
    "dna": {"driverLetter": "C"},
    "listCsp": {"csps": "Microsoft"},
    "installCertificate": {"issuingType": "SOFTWARE", "alias": "a", "provider": "",
                           "certificatePem": "YWJj"},
    "setloglevel": {"level": "0"},
    "createCsr": {"issuingType": "SOFTWARE", "alias": "a", "provider": "", "keyLength": "2048"},
    "getFilePath": {"multiple": "false"},
    "getCertificate": {"repository": "CAPI", "serialNumber": "1", "provider": ""},
    "listPKCS11": {"pkcs11List": ["/usr/lib/softhsm/libsofthsm2.so"]},
    "repoExportCertificate": {"criteria": CRITERIA},
    "repoChangePassword": {"criteria": CRITERIA},
    "repoRemoveCertificate": {"criteria": CRITERIA, "fingerprint": "00 11"},
    "repoGenarateCsr": {"repository": "REPO", "alias": "a", "keyLength": "2048", "provider": "",
                        "validatePassword": "true", "messageValidate": "x"},
    "repoInstallCertificate": {"repository": "REPO", "certificatePem": "YWJj", "provider": "",
                               "requireCompleteChain": "true"},
    "importCertificate": {"repository": "REPO", "requireCompleteChain": "true"},
    "digestFiles": {"files": ["/etc/hostname"], "hash": "SHA256"},
    "signFiles": {"masterContent": "", "masterType": "detached", "urlDownloadp7s": "",
                  "content": [{"path": "/nonexistent/a.pdf", "type": "detached", "value": "YWJj",
                               "outPutPath": "/nonexistent/a.pdf.p7s", "sourceFile": ""}]},
    "createCsrWithSubjectAndSan": {"issuingType": "SOFTWARE", "alias": "a", "provider": "",
                                   "keyLength": "2048",
                                   "subject": [{"field": "CN", "value": "x"}],
                                   "san": [{"type": "1", "content": "a@b.c"}],
                                   "certificateExtension": []},
    "createCsrWithVaultCertificate": {"alias": "a", "keyLength": "2048",
                                      "vaultCertificateBase64": "YWJj",
                                      "cipherAlgorithm": "aes-128-cbc"},
    "createCsrWithVaultCertificateAndSubjectAndSan": {
        "alias": "a", "keyLength": "2048", "vaultCertificateBase64": "YWJj",
        "cipherAlgorithm": "aes-128-cbc", "subject": [{"field": "CN", "value": "x"}],
        "san": [{"type": "1", "content": "a@b.c"}]},
}

MISSING = object()
NOT_UTF8 = object()  # a string member holding bytes that are no UTF-8
BIG = "A" * 1000000
VARIANTS = [
    ("missing", MISSING), ("null", None), ("number", 42), ("negative", -1),
    ("float", 1e308), ("array", [1, "x"]), ("object", {"a": "b"}), ("true", True),
    ("empty", ""), ("1 MB", BIG), ("not UTF-8", NOT_UTF8), ("NUL inside", "a\u0000b.pdf"),
    # Relative names resolve against the host's working folder, three levels
    # below the sandbox; absolute ones name a place in the sandbox.
    ("parent folders", "../../../quori-evil"), ("absolute escape", "@SANDBOX@/a/../quori-evil"),
    ("separators", "a/b\\c/../../quori-evil"),
]

# Folders (relative to HOME) an action may create or change.
OWNED = (".quori-signer", ".Quorivane", ".config/Quorivane",
         "{71192FE0-B7F9-4B0D-762B-0FC432265431}", "Desktop")


def member_paths(value, prefix=()):
    """The path of every member and list element of a request, nested ones too."""
    paths = []
    if isinstance(value, dict):
        for key, inner in value.items():
            paths.append(prefix + (key,))
            paths.extend(member_paths(inner, prefix + (key,)))
    elif isinstance(value, list):
        for index, inner in enumerate(value):
            paths.append(prefix + (index,))
            paths.extend(member_paths(inner, prefix + (index,)))
    return paths


def request_bytes(action, members, path, value):
    """The request's JSON text with the member at path replaced (or left out)."""
    body = json.loads(json.dumps(dict({"action": action}, **members)))
    marker = "\u0001NOTUTF8\u0001"
    if path:
        parent = body
        for step in path[:-1]:
            parent = parent[step]
        last = path[-1]
        if value is MISSING:
            del parent[last]
        else:
            parent[last] = marker if value is NOT_UTF8 else value
    text = json.dumps(body, ensure_ascii=False).encode("utf-8")
    return text.replace(json.dumps(marker, ensure_ascii=False).encode("utf-8"),
                        b'"\xff\xfe\xc3(\xed\xa0\x80"')


def snapshot(root):
    """Every file under root with its size and modification time."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in files + dirs:
            path = os.path.join(folder, name)
            try:
                info = os.lstat(path)
            except OSError:
                continue
            seen[os.path.relpath(path, root)] = (info.st_size, info.st_mtime_ns)
    return seen


def run_case(case):
    action, member, variant, payload = case
    sandbox = tempfile.mkdtemp(prefix="quori-hostile-")
    try:
        home = os.path.join(sandbox, "home")
        cwd = os.path.join(sandbox, "a", "b", "c")
        os.makedirs(home)
        os.makedirs(cwd)
        script = os.path.join(sandbox, "dialog-script")
        open(script, "w").close()
        env = {"PATH": "/usr/bin:/bin", "HOME": home,
               "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "QUORI_DIALOG_SCRIPT": script,
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""),
               "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "")}
        before = snapshot(sandbox)
        payload = payload.replace(b"@SANDBOX@", sandbox.encode())
        frame = struct.pack("<I", len(payload)) + payload
        started = time.monotonic()
        try:
            run = subprocess.run([ARGS.host, "chrome-extension://quori/"], input=frame, cwd=cwd,
                                 env=env, capture_output=True, timeout=ARGS.seconds * 4)
        except subprocess.TimeoutExpired:
            return case, "no answer within %d s" % (ARGS.seconds * 4)
        elapsed = time.monotonic() - started
        problems = []
        if elapsed > ARGS.seconds:
            problems.append("took %.1f s" % elapsed)
        if run.returncode != 0:
            problems.append("exit status %d: %s" % (run.returncode,
                                                    run.stderr[-2000:].decode("utf-8", "replace")))
        out = run.stdout
        answer = None
        if len(out) < 4 or struct.unpack("<I", out[:4])[0] != len(out) - 4:
            problems.append("not one framed answer: %r" % out[:200])
        else:
            try:
                answer = json.loads(out[4:])
            except ValueError:
                problems.append("answer is not JSON: %r" % out[4:200])
        if answer is not None and (not isinstance(answer, dict) or
                                   len(set(answer) & {"result", "error"}) != 1):
            problems.append("answer holds neither result nor error: %r" % out[4:200])
        if len(out) > 1024 * 1024 + 4:
            problems.append("answer of %d bytes (browsers drop over 1 MiB)" % len(out))
        for mark in (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:"):
            if mark in run.stderr:
                problems.append("sanitizer: " + run.stderr[-3000:].decode("utf-8", "replace"))
        after = snapshot(sandbox)
        for path, state in after.items():
            if before.get(path) == state or path == "dialog-script":
                continue
            inside_home = path.startswith("home" + os.sep)
            relative = path[len("home" + os.sep):] if inside_home else path
            owned_or_parent = any(relative == o or relative.startswith(o + os.sep) or
                                  o.startswith(relative + os.sep) for o in OWNED)
            if path == "home" or (inside_home and (owned_or_parent or relative.endswith(".pfxk"))):
                continue
            problems.append("wrote %s" % path)
        return case, "; ".join(problems)
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)


def all_cases():
    cases = []
    for action, members in ACTIONS.items():
        cases.append((action, "(none)", "ordinary", request_bytes(action, members, (), MISSING)))
        for path in [("action",)] + member_paths(members):
            name = ".".join(str(step) for step in path)
            for variant, value in VARIANTS:
                if path == ("action",) and value is MISSING:
                    continue
                cases.append((action, name, variant, request_bytes(action, members, path, value)))
    return cases


class HostileInputTest(unittest.TestCase):

    def test_every_action_answers_every_hostile_member(self):
        cases = all_cases()
        failures = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=ARGS.jobs) as pool:
            for (action, member, variant, _), problem in pool.map(run_case, cases):
                if problem:
                    failures.append("%s / %s / %s: %s" % (action, member, variant, problem))
        sys.stderr.write("%d hostile requests through the host\n" % len(cases))
        self.assertEqual(failures, [], "%d failures:\n%s" % (len(failures), "\n".join(failures[:80])))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    # As many runs at once as this process has CPUs (os.cpu_count() counts the
    # machine's, too many under taskset or a CPU-limited container).
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--seconds", type=float, default=8)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
