#!/usr/bin/env python3
"""Requests a hostile web page could send, through the built host.

For every action, each member the action reads is left out, given every wrong
JSON type, the empty string, a 1 MB string, bytes that are not UTF-8, a NUL
inside, and path separators with "..". Every run must end with exit status 0
and one framed JSON answer holding "result" or "error", and write nothing
outside the folders the host owns in its (fresh) home: the certificate stores,
the keystore and its secret, the key-pair files of certificate requests. Its
wall time is bounded by --seconds (three times the slowest run measured, with
as many runs at once as there are CPUs); in a sanitizer build, whose runs take
14-18 times as long, it is only guarded against a hang, as in the optimised
build, at ten times --seconds.

Each request is complete and valid as the action reads it. Dialogs find no
answer (an empty script): they cancel. The actions that ask for a password or
a PIN are run again with their dialogs answered (a new password, the password
of a waiting key pair, the PIN of a SoftHSM token), so that every hostile
member also reaches the work after the dialog: key generation, the request,
the escrow envelope, the installation. In a sanitizer build, where each run
takes several times longer, each member of those runs takes one of the
variants most likely to hurt (see CORE_VARIANTS), the members taking them in
turn, unless --answered-variants all is given.

Usage: hostile_input_test.py --host BUILT_HOST [--jobs N] [--seconds S]
                             [--answered-variants all|core|none]
"""

import argparse
import base64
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
# Files every run may start from, made once (see make_fixtures).
FIXTURES = None

PASSWORD = "Hostil123a"
PIN = "1234"
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"

# What each action reads from a request, with an ordinary value.
CRITERIA = {"fingerprint": "00 11", "serialNumber": "1"}
SUBJECT = [{"field": "CN", "type": "", "content": "x"}]
EXTENSIONS = [{"san": [
    {"field": "subjectAltName", "type": "0", "OIDContent": "2.16.76.1.3.1",
     "content": "x", "directoryNameList": []},
    {"field": "subjectAltName", "type": "4", "OIDContent": "", "content": "",
     "directoryNameList": [{"field": "CN", "content": "x"}]}]}]


def actions():
    """Every action with an ordinary, complete request; the certificates are the fixtures'."""
    escrow = FIXTURES["escrow_b64"]
    issued = FIXTURES["issued_b64"]
    return {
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
                           "certificatePem": issued, "messageValidate": "x"},
    "setloglevel": {"level": "0"},
    "createCsr": {"issuingType": "SOFTWARE", "alias": "a", "provider": "", "keyLength": "1024",
                  "messageValidate": "x"},
    "getFilePath": {"multiple": "false"},
    "getCertificate": {"repository": "CAPI", "serialNumber": "1", "provider": ""},
    "listPKCS11": {"pkcs11List": ["/usr/lib/softhsm/libsofthsm2.so"]},
    "repoExportCertificate": {"criteria": CRITERIA},
    "repoChangePassword": {"criteria": CRITERIA},
    "repoRemoveCertificate": {"criteria": CRITERIA, "fingerprint": "00 11"},
    "repoGenarateCsr": {"repository": "REPO", "hash": "SHA256", "alias": "a", "keyLength": "1024",
                        "provider": "", "validatePassword": "true", "messageValidate": "x"},
    "repoInstallCertificate": {"repository": "REPO", "certificatePem": issued, "alias": "a",
                               "provider": "", "requireCompleteChain": "true",
                               "validatePassword": "true", "messageValidate": "x"},
    "importCertificate": {"repository": "REPO", "requireCompleteChain": "true"},
    "digestFiles": {"files": ["/etc/hostname"], "hash": "SHA256"},
    "signFiles": {"masterContent": "", "masterType": "detached", "urlDownloadp7s": "",
                  "content": [{"path": "/nonexistent/a.pdf", "type": "detached", "value": "YWJj",
                               "outPutPath": "/nonexistent/a.pdf.p7s", "sourceFile": ""}]},
    "createCsrWithSubjectAndSan": {"issuingType": "SOFTWARE", "alias": "a", "provider": "",
                                   "keyLength": "1024", "messageValidate": "x",
                                   "subject": SUBJECT, "certificateExtension": EXTENSIONS},
    "createCsrWithVaultCertificate": {"alias": "a", "keyLength": "1024",
                                      "vaultCertificateBase64": escrow,
                                      "cipherAlgorithm": "aes-128-cbc"},
    "createCsrWithVaultCertificateAndSubjectAndSan": {
        "alias": "a", "keyLength": "1024", "vaultCertificateBase64": escrow,
        "cipherAlgorithm": "aes-128-cbc", "subject": SUBJECT,
        "certificateExtension": EXTENSIONS},
    }


def answered_actions():
    """The requests run again with their dialogs answered: (name, action, members,
    setup), setup naming what the run starts with (see run_case)."""
    plain = actions()
    token = {"issuingType": "HARDWARE", "provider": SOFTHSM}
    return [
        ("createCsr", "createCsr", plain["createCsr"], "password"),
        ("createCsr HARDWARE", "createCsr", dict(plain["createCsr"], **token), "pin"),
        ("createCsrWithSubjectAndSan", "createCsrWithSubjectAndSan",
         plain["createCsrWithSubjectAndSan"], "password"),
        ("createCsrWithSubjectAndSan HARDWARE", "createCsrWithSubjectAndSan",
         dict(plain["createCsrWithSubjectAndSan"], **token), "pin"),
        ("createCsrWithVaultCertificate", "createCsrWithVaultCertificate",
         plain["createCsrWithVaultCertificate"], "password"),
        ("createCsrWithVaultCertificateAndSubjectAndSan",
         "createCsrWithVaultCertificateAndSubjectAndSan",
         plain["createCsrWithVaultCertificateAndSubjectAndSan"], "password"),
        # The key pair the issued certificate belongs to waits as ~/a.pfxk.
        ("installCertificate", "installCertificate", plain["installCertificate"],
         "password and key pair"),
        ("repoGenarateCsr PKCS11", "repoGenarateCsr",
         dict(plain["repoGenarateCsr"], repository="PKCS11", provider=SOFTHSM), "pin"),
        # The key pairs the issued certificates belong to wait in the keystore, on the token.
        ("repoInstallCertificate", "repoInstallCertificate",
         dict(plain["repoInstallCertificate"], certificatePem=FIXTURES["issued_repo_b64"],
              requireCompleteChain="false"),
         "password and keystore"),
        ("repoInstallCertificate PKCS11", "repoInstallCertificate",
         dict(plain["repoInstallCertificate"], repository="PKCS11", provider=SOFTHSM,
              certificatePem=FIXTURES["issued_token_b64"]), "pin"),
    ]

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
# The variants the answered runs take in a sanitizer build, one a member in
# turn: each kind of harm (a missing member, another type, size, bad bytes, a
# path).
CORE_VARIANTS = {"missing", "object", "1 MB", "not UTF-8", "NUL inside", "parent folders"}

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


def host_environment(home, script):
    return {"PATH": "/usr/bin:/bin", "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "QUORI_DIALOG_SCRIPT": script,
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""),
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "")}


def ask_host(request, home, script, more_environment=None):
    """The answer of the host to a request, as a JSON value."""
    payload = json.dumps(request).encode()
    env = dict(host_environment(home, script), **(more_environment or {}))
    run = subprocess.run([ARGS.host, "chrome-extension://quori/"],
                         input=struct.pack("<I", len(payload)) + payload,
                         env=env, capture_output=True, timeout=120, check=True)
    return json.loads(run.stdout[4:])


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True, timeout=120)


def base64_of_pem(path):
    der = subprocess.run(["openssl", "x509", "-in", path, "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return base64.b64encode(der).decode()


def issue(folder, name, request_base64, escrow_pem, escrow_key):
    """Base64 of the certificate the escrow key issues for a request (Base64 of its DER)."""
    csr = os.path.join(folder, name + ".der")
    with open(csr, "wb") as out:
        out.write(base64.b64decode(request_base64))
    issued = os.path.join(folder, name + ".pem")
    openssl("x509", "-req", "-inform", "DER", "-in", csr, "-CA", escrow_pem, "-CAkey", escrow_key,
            "-set_serial", str(len(os.listdir(folder))), "-days", "30", "-out", issued)
    return base64_of_pem(issued)


def make_fixtures(folder):
    """An escrow certificate (RSA 2048, its own issuer); three key pairs waiting for the
    certificate that escrow key issued for them: in a.pfxk under PASSWORD, in the keystore
    of the home "repo" (repoGenarateCsr), and on an initialised SoftHSM token (PIN)."""
    escrow_key = os.path.join(folder, "escrow.key")
    escrow_pem = os.path.join(folder, "escrow.pem")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Hostile escrow",
            "-days", "30", "-keyout", escrow_key, "-out", escrow_pem)

    home = os.path.join(folder, "home")
    os.makedirs(home)
    script = os.path.join(folder, "script")
    with open(script, "w") as out:
        out.write(json.dumps(PASSWORD) + "\n")
    answer = ask_host({"action": "createCsr", "issuingType": "SOFTWARE", "alias": "a",
                       "keyLength": "1024"}, home, script)
    issued = issue(folder, "issued", answer["result"], escrow_pem, escrow_key)

    repo_home = os.path.join(folder, "repo")
    os.makedirs(repo_home)
    answer = ask_host({"action": "repoGenarateCsr", "repository": "REPO", "hash": "SHA256",
                       "alias": "a", "keyLength": "1024"}, repo_home, script)
    issued_repo = issue(folder, "issued-repo", answer["result"], escrow_pem, escrow_key)

    tokens = os.path.join(folder, "softhsm", "tokens")
    os.makedirs(tokens)
    conf = os.path.join(folder, "softhsm", "softhsm2.conf")
    with open(conf, "w") as out:
        out.write("directories.tokendir = %s\nobjectstore.backend = file\n" % tokens)
    subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", "hostile",
                    "--pin", PIN, "--so-pin", "5678"], env=dict(os.environ, SOFTHSM2_CONF=conf),
                   check=True, capture_output=True, timeout=120)
    with open(script, "w") as out:
        out.write(json.dumps(PIN) + "\n")
    answer = ask_host({"action": "createCsr", "issuingType": "HARDWARE", "alias": "a",
                       "keyLength": "1024", "provider": SOFTHSM}, home, script,
                      {"SOFTHSM2_CONF": conf})
    issued_token = issue(folder, "issued-token", answer["result"], escrow_pem, escrow_key)
    return {"escrow_b64": base64_of_pem(escrow_pem), "issued_b64": issued,
            "issued_repo_b64": issued_repo, "issued_token_b64": issued_token,
            "key_pair": os.path.join(home, "a.pfxk"), "repo_home": repo_home, "tokens": tokens}


def run_case(case):
    name, member, variant, payload, setup = case
    sandbox = tempfile.mkdtemp(prefix="quori-hostile-")
    try:
        home = os.path.join(sandbox, "home")
        cwd = os.path.join(sandbox, "a", "b", "c")
        os.makedirs(home)
        os.makedirs(cwd)
        script = os.path.join(sandbox, "dialog-script")
        env = host_environment(home, script)
        # Enough answers for every dialog an action shows.
        typed = {None: "", "password": PASSWORD, "password and key pair": PASSWORD,
                 "password and keystore": PASSWORD, "pin": PIN}[setup]
        with open(script, "w") as out:
            out.write((json.dumps(typed) + "\n") * 4 if setup else "")
        if setup == "password and key pair":
            shutil.copyfile(FIXTURES["key_pair"], os.path.join(home, "a.pfxk"))
        if setup == "password and keystore":
            shutil.copytree(FIXTURES["repo_home"], home, dirs_exist_ok=True)
        if setup == "pin":
            tokens = os.path.join(sandbox, "softhsm", "tokens")
            shutil.copytree(FIXTURES["tokens"], tokens)
            conf = os.path.join(sandbox, "softhsm", "softhsm2.conf")
            with open(conf, "w") as out:
                out.write("directories.tokendir = %s\nobjectstore.backend = file\n" % tokens)
            env["SOFTHSM2_CONF"] = conf
        before = snapshot(sandbox)
        payload = payload.replace(b"@SANDBOX@", sandbox.encode())
        frame = struct.pack("<I", len(payload)) + payload
        started = time.monotonic()
        try:
            run = subprocess.run([ARGS.host, "chrome-extension://quori/"], input=frame, cwd=cwd,
                                 env=env, capture_output=True, timeout=ARGS.hang_seconds)
        except subprocess.TimeoutExpired:
            return case, "no answer within %d s" % ARGS.hang_seconds, ARGS.hang_seconds
        elapsed = time.monotonic() - started
        problems = []
        if not ARGS.sanitized and elapsed > ARGS.seconds:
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
        elif setup and member == "(none)" and "error" in answer:
            # Else no hostile member would reach the work after the dialog.
            problems.append("the ordinary request was refused: %r" % out[4:300])
        if len(out) > 1024 * 1024 + 4:
            problems.append("answer of %d bytes (browsers drop over 1 MiB)" % len(out))
        for mark in (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:"):
            if mark in run.stderr:
                problems.append("sanitizer: " + run.stderr[-3000:].decode("utf-8", "replace"))
        after = snapshot(sandbox)
        for path, state in after.items():
            if (before.get(path) == state or path == "dialog-script" or
                    path.startswith("softhsm" + os.sep)):
                continue
            inside_home = path.startswith("home" + os.sep)
            relative = path[len("home" + os.sep):] if inside_home else path
            owned_or_parent = any(relative == o or relative.startswith(o + os.sep) or
                                  o.startswith(relative + os.sep) for o in OWNED)
            key_pair = relative.endswith(".pfxk")
            # A refused request leaves no key pair waiting under its alias.
            if key_pair and path not in before and answer is not None and "error" in answer:
                problems.append("answered an error but left %s" % path)
                continue
            if path == "home" or (inside_home and (owned_or_parent or key_pair)):
                continue
            problems.append("wrote %s" % path)
        return case, "; ".join(problems), elapsed
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)


def cases_of(name, action, members, setup, variants, one_each=False):
    """The ordinary request, then each member given each variant; with one_each,
    each member given one variant, the members taking the variants in turn."""
    cases = [(name, "(none)", "ordinary", request_bytes(action, members, (), MISSING), setup)]
    for index, path in enumerate([("action",)] + member_paths(members)):
        member = ".".join(str(step) for step in path)
        chosen = [variants[index % len(variants)]] if one_each else variants
        for variant, value in chosen:
            if path == ("action",) and value is MISSING:
                continue
            cases.append((name, member, variant, request_bytes(action, members, path, value),
                          setup))
    return cases


def sanitized_host():
    """Whether the host is built with AddressSanitizer (it then needs its runtime)."""
    with open(ARGS.host, "rb") as host:
        return b"libasan.so" in host.read()


def all_cases():
    cases = []
    for action, members in actions().items():
        cases.extend(cases_of(action, action, members, None, VARIANTS))
    choice = ARGS.answered_variants
    if choice == "auto":
        choice = "core" if ARGS.sanitized else "all"
    if choice != "none":
        variants = [v for v in VARIANTS if choice == "all" or v[0] in CORE_VARIANTS]
        for name, action, members, setup in answered_actions():
            cases.extend(cases_of(name + " (answered)", action, members, setup, variants,
                                  one_each=choice == "core"))
    return cases


class HostileInputTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        global FIXTURES
        cls.fixtures = tempfile.mkdtemp(prefix="quori-hostile-fixtures-")
        FIXTURES = make_fixtures(cls.fixtures)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixtures, ignore_errors=True)

    def test_every_action_answers_every_hostile_member(self):
        cases = all_cases()
        failures = []
        slowest = (0.0, "none")
        with concurrent.futures.ThreadPoolExecutor(max_workers=ARGS.jobs) as pool:
            for case, problem, elapsed in pool.map(run_case, cases):
                action, member, variant, _, _ = case
                if problem:
                    failures.append("%s / %s / %s: %s" % (action, member, variant, problem))
                if elapsed > slowest[0]:
                    slowest = (elapsed, "%s / %s / %s" % (action, member, variant))
        sys.stderr.write("%d hostile requests through the host; the slowest took %.2f s: %s\n"
                         % (len(cases), slowest[0], slowest[1]))
        self.assertEqual(failures, [], "%d failures:\n%s" % (len(failures), "\n".join(failures[:80])))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    # As many runs at once as this process has CPUs (os.cpu_count() counts the
    # machine's, too many under taskset or a CPU-limited container).
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    # The wall time a run may take in the optimised build.
    parser.add_argument("--seconds", type=float, default=8)
    # Which variants the runs with answered dialogs take; "auto": all of them,
    # in a sanitizer build "core": one of the core ones a member, in turn.
    parser.add_argument("--answered-variants", choices=("auto", "all", "core", "none"),
                        default="auto")
    ARGS, rest = parser.parse_known_args()
    ARGS.sanitized = sanitized_host()
    ARGS.hang_seconds = ARGS.seconds * 10
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
