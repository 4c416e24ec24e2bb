#!/usr/bin/env python3
"""Every example of docs/actions.md, sent through the built host.

The reference shows, action by action, requests and the answers the host gives
them. This test reads every example from the document, sends its request to
the host as a browser would (framed on standard input), with the dialog
answers the example names, and compares the answer with the one shown. It
also fails when an action the host registers has no section of its own, or
when the sections are not in the registry's order.

All examples run in one fresh home, in the document's order, so an example
may rely on what an earlier one left behind. Before the first one, the home
is given what the document's introduction promises: the test PKI's "person"
certificate with its key in the personal store, its CA chain, a SoftHSM2
token holding the "company" certificate and key, the "company" certificate in
the software keystore, a file to sign and a pending software key pair with
its issued certificate.

Conventions (explained to readers at the top of the document):
- ```json request   the request; ```json answer  the answer it gets;
- ```dialogs        lines answering the request's dialogs, in order, as in
                    QUORI_DIALOG_SCRIPT (applies to the next request);
- ${NAME}           a value of the examples' world, filled in by this test;
- "…"               in an answer: a text "…" alone stands for any value, and
                    "…" inside a text for any run of characters;
- ```holds          after an answer: what the certificate request, signature or
                    envelope in it holds, checked with the openssl command
                    (see Claims below). Every answer of an action that makes
                    them (sign, signDetached, the request actions) must say it.

Usage: actions_doc_test.py --host BUILT_HOST --certstore QUORI_CERTSTORE
                           --pki TEST_PKI_DIR --source SOURCE_DIR [--show]
--show prints every example's real answer instead of comparing (for writing
the document).
"""

import argparse
import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
TOKEN_LABEL = "Quori Test Token"
TOKEN_PIN = "1234"
PKI_PASSWORD = "quori-test"
KEYSTORE_PASSWORD = "Senha-123"  # the "company" entry of the keystore
PENDING_ALIAS = "maria"  # a software key pair waiting for its certificate
WILDCARD = "\u2026"  # …


# --- The document -----------------------------------------------------------

class Example:
    def __init__(self, section, line, dialogs, request, answer):
        self.section = section
        self.line = line
        self.dialogs = dialogs
        self.request = request
        self.answer = answer
        self.claims = None  # the lines of its ```holds block


def read_document(path):
    """The action sections in order and every example with its section."""
    sections = []
    examples = []
    section = None
    dialogs = None
    request = None
    answered = False  # the last block was an answer: a ```holds block may follow
    with open(path, encoding="utf-8") as document:
        lines = document.read().split("\n")
    index = 0
    while index < len(lines):
        line = lines[index]
        heading = re.match(r"^## `([A-Za-z0-9]+)`\s*$", line)
        if heading:
            section = heading.group(1)
            sections.append(section)
            dialogs = request = None
            answered = False
        fence = re.match(r"^```(.*)$", line)
        if not fence:
            index += 1
            continue
        info = fence.group(1).strip()
        start = index + 1
        end = start
        while end < len(lines) and lines[end] != "```":
            end += 1
        body = "\n".join(lines[start:end])
        where = start  # 1-based line of the fence
        if info == "holds":
            if not answered or examples[-1].claims is not None:
                raise ValueError("line %d: a holds block not right after an answer" % where)
            examples[-1].claims = [entry for entry in body.split("\n") if entry.strip()]
        answered = info == "json answer"
        if info == "dialogs":
            dialogs = [entry for entry in body.split("\n") if entry.strip()]
        elif info == "json request":
            if request is not None:
                raise ValueError("line %d: request without an answer" % request[1])
            request = (body, where)
        elif info == "json answer":
            if request is None:
                raise ValueError("line %d: answer without a request" % where)
            examples.append(Example(section, request[1], dialogs or [], request[0], body))
            dialogs = request = None
        index = end + 1
    if request is not None:
        raise ValueError("line %d: request without an answer" % request[1])
    return sections, examples


def registered_actions(source):
    """The action names the host registers, in the registry's order."""
    with open(os.path.join(source, "Common/Sources/RequestVocabulary.cpp"),
              encoding="utf-8") as text:
        vocabulary = text.read()
    names = dict(re.findall(r"const std::string (\w+)\s*=\s*\"([^\"]*)\"", vocabulary))
    with open(os.path.join(source, "host/Receiver.cpp"), encoding="utf-8") as text:
        receiver = text.read()
    table = receiver[receiver.index("actionTable()"):]
    table = table[:table.index("};")]
    return [names[constant] for constant in re.findall(r"\{Actions::(\w+),", table)]


# --- Comparing answers --------------------------------------------------------

def matches(expected, actual):
    """Whether actual is expected, "…" standing for what changes run to run."""
    if expected == WILDCARD:
        return True
    if isinstance(expected, str):
        if not isinstance(actual, str):
            return False
        if WILDCARD not in expected:
            return expected == actual
        pattern = ".*".join(re.escape(piece) for piece in expected.split(WILDCARD))
        return re.fullmatch(pattern, actual, re.DOTALL) is not None
    if isinstance(expected, list):
        return (isinstance(actual, list) and len(expected) == len(actual) and
                all(matches(e, a) for e, a in zip(expected, actual)))
    if isinstance(expected, dict):
        return (isinstance(actual, dict) and set(expected) == set(actual) and
                all(matches(expected[key], actual[key]) for key in expected))
    # Booleans are no numbers here: true must not match 1.
    return type(expected) is type(actual) and expected == actual


# --- Claims ------------------------------------------------------------------
#
# A ```holds block says, one "name: value" line each, what an answer holds; the
# openssl command checks every line:
#   request subject: S            the request's subject as `openssl req -text` shows it
#   request alternative names: A  its subjectAltName line as openssl shows it ("…" for
#                                 any characters), or "none"
#   request key: RSA N bits       its public key
#   signature: CMS attached | CMS detached | RSA PKCS#1 v1.5
#   digest: SHA-256 | SHA-1 | none   (none: an RSA signature of the bytes as given)
#   signer: CN                    the signing certificate's common name
#   signed content: "text"        the UTF-8 bytes of a JSON text, or: base64 B
#   envelope: CMS EnvelopedData, CIPHER
#   recipient: CN                 the certificate the envelope is encrypted for
#   envelope content: the request's private key
# A request is always checked for its own signature ("verify OK"), a CMS
# signature for its chain up to the test root, an envelope by decrypting it.

ACTIONS_WITH_CLAIMS = {"sign", "signDetached", "createCsr", "createCsrWithVaultCertificate",
                       "createCsrWithSubjectAndSan",
                       "createCsrWithVaultCertificateAndSubjectAndSan", "repoGenarateCsr"}
REQUEST_CLAIMS = ("request subject", "request alternative names", "request key")
SIGNATURE_CLAIMS = ("signature", "digest", "signer", "signed content")
ENVELOPE_CLAIMS = ("envelope", "recipient", "envelope content")
CLAIM_NAMES = REQUEST_CLAIMS + SIGNATURE_CLAIMS + ENVELOPE_CLAIMS
DIGESTS = {"SHA-256": "sha256", "SHA-1": "sha1"}  # a claim's digest, by openssl's name


def parse_claims(lines):
    claims = {}
    for line in lines:
        name, colon, value = line.partition(":")
        name = name.strip()
        if not colon or name not in CLAIM_NAMES or name in claims:
            raise ValueError("not a claim (or one said twice): %r" % line)
        claims[name] = value.strip()
    return claims


def claimed_content(text):
    """The bytes a "signed content" claim names."""
    if text.startswith("base64 "):
        return base64.b64decode(text[len("base64 "):], validate=True)
    return json.loads(text).encode("utf-8")


def openssl(world, arguments, stdin=None):
    """The openssl command's exit status, output (bytes) and errors (text)."""
    done = subprocess.run(["openssl"] + arguments, input=stdin, capture_output=True,
                          cwd=world.work, timeout=120)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def openssl_text(world, arguments, stdin=None):
    """What the openssl command writes, as text, with its errors."""
    _, out, errors = openssl(world, arguments, stdin)
    return out.decode("utf-8", "replace"), errors


def common_names(world, certificate):
    """The subject's common names of a PEM certificate file."""
    subject, _ = openssl_text(world, ["x509", "-in", certificate, "-noout", "-subject",
                                      "-nameopt", "utf8,sep_multiline"])
    return [part.strip()[len("CN="):] for part in subject.split("\n")
            if part.strip().startswith("CN=")]


class ClaimCheck:
    """Checks a ```holds block against the answer it follows; problems() lists
    every claim the answer does not bear out."""

    def __init__(self, world, claims, answer):
        self.world = world
        self.claims = claims
        self.answer = answer
        self.found = []
        self.request_der = None

    def problems(self):
        result = self.answer.get("result") if isinstance(self.answer, dict) else None
        if isinstance(result, list):
            if len(result) != 1 or not isinstance(result[0], dict):
                return ["a holds block needs an answer with one signed value"]
            result = result[0].get("value")
        request_text = result.get("csr") if isinstance(result, dict) else result
        envelope_text = result.get("encryptDocument") if isinstance(result, dict) else None
        # The request first: an envelope's key is compared with its public key.
        for names, what, text, check in (
                (REQUEST_CLAIMS, "request", request_text, self.check_request),
                (SIGNATURE_CLAIMS, "signature", result, self.check_signature),
                (ENVELOPE_CLAIMS, "envelope", envelope_text, self.check_envelope)):
            missing = [name for name in names if name not in self.claims]
            if len(missing) == len(names):
                continue
            if missing:
                self.fail("the holds block does not say: %s" % ", ".join(missing))
                continue
            try:
                der = base64.b64decode(text, validate=True)
            except (TypeError, ValueError):
                self.fail("the %s is no Base64: %r" % (what, text))
                continue
            check(der)
        return self.found

    def fail(self, text):
        self.found.append(text)

    def certificate_of(self, common_name):
        """The test PKI's certificate and key files of a common name."""
        for name in ("person", "company"):
            path = self.world.pki(name + ".pem")
            if common_name in common_names(self.world, path):
                return path, self.world.pki(name + ".key.pem")
        self.fail("no test certificate has the common name %r" % common_name)
        return None, None

    def check_request(self, der):
        self.request_der = der
        shown, errors = openssl_text(self.world, ["req", "-inform", "DER", "-text", "-verify",
                                                  "-noout"], der)
        # openssl 3.0 exits 0 even when the signature fails: its words say.
        if "verify OK" not in shown + errors:
            self.fail("the request's own signature does not verify: %s" % errors.strip())
        subject = re.search(r"^\s*Subject: (.*)$", shown, re.M)
        shown_subject = subject.group(1).strip() if subject else None
        if shown_subject != self.claims["request subject"]:
            self.fail("request subject: the request holds %r" % shown_subject)
        names = re.search(r"X509v3 Subject Alternative Name: *\n\s*(.*)$", shown, re.M)
        shown_names = names.group(1).strip() if names else "none"
        if not matches(self.claims["request alternative names"], shown_names):
            self.fail("request alternative names: the request holds %r" % shown_names)
        bits = re.search(r"Public-Key: \((\d+) bit\)", shown)
        shown_key = "RSA %s bits" % bits.group(1) if bits and "rsaEncryption" in shown else None
        if shown_key != self.claims["request key"]:
            self.fail("request key: the request holds %r" % shown_key)

    def check_signature(self, der):
        form = self.claims["signature"]
        content = claimed_content(self.claims["signed content"])
        content_file = os.path.join(self.world.sandbox, "claimed-content")
        signature_file = os.path.join(self.world.sandbox, "claimed-signature")
        with open(content_file, "wb") as out:
            out.write(content)
        with open(signature_file, "wb") as out:
            out.write(der)
        if form == "RSA PKCS#1 v1.5":
            self.check_rsa(content_file, signature_file, content)
        elif form in ("CMS attached", "CMS detached"):
            self.check_cms(form == "CMS detached", content_file, signature_file, content)
        else:
            self.fail("signature: an unknown form %r" % form)

    def check_rsa(self, content_file, signature_file, content):
        certificate, _ = self.certificate_of(self.claims["signer"])
        if certificate is None:
            return
        public_key = os.path.join(self.world.sandbox, "claimed-signer.pub.pem")
        openssl(self.world, ["x509", "-in", certificate, "-noout", "-pubkey", "-out",
                             public_key])
        digest = self.claims["digest"]
        if digest == "none":
            _, recovered, _ = openssl(self.world, ["pkeyutl", "-verifyrecover", "-pubin",
                                                   "-inkey", public_key, "-in",
                                                   signature_file])
            if recovered != content:
                self.fail("the RSA signature does not hold the content as given")
        elif digest in DIGESTS:
            said, errors = openssl_text(self.world, ["dgst", "-" + DIGESTS[digest],
                                                     "-verify", public_key, "-signature",
                                                     signature_file, content_file])
            if "Verified OK" not in said:
                self.fail("the RSA signature of the %s DigestInfo does not verify: %s" % (
                    digest, errors.strip()))
        else:
            self.fail("digest: an unknown name %r" % digest)

    def check_cms(self, detached, content_file, signature_file, content):
        chain = os.path.join(self.world.sandbox, "claimed-chain.pem")
        with open(chain, "wb") as out:
            for name in ("root.pem", "intermediates.pem"):
                with open(self.world.pki(name), "rb") as part:
                    out.write(part.read())
        signers = os.path.join(self.world.sandbox, "claimed-signers.pem")
        verified = os.path.join(self.world.sandbox, "claimed-verified")
        arguments = ["cms", "-verify", "-binary", "-inform", "DER", "-in", signature_file,
                     "-CAfile", chain, "-purpose", "any", "-signer", signers,
                     "-out", verified]
        if detached:
            arguments += ["-content", content_file]
        status, _, errors = openssl(self.world, arguments)
        if status != 0:
            self.fail("openssl cms -verify: %s" % errors.strip()[:500])
            return
        with open(verified, "rb") as given:
            if given.read() != content:
                self.fail("the signature is not of the content claimed")
        printed, _ = openssl_text(self.world, ["cms", "-cmsout", "-print", "-inform", "DER",
                                               "-in", signature_file])
        attached = re.search(r"eContent: <ABSENT>", printed) is None
        if attached == detached:
            self.fail("signature: the content is %s" % ("attached" if attached else "absent"))
        digest = self.claims["digest"]
        algorithms = re.findall(r"digestAlgorithm:\s*\n\s*algorithm: (\S+)", printed)
        if digest not in DIGESTS or not algorithms or \
                any(name != DIGESTS[digest] for name in algorithms):
            self.fail("digest: the signature's digest algorithms are %r" % algorithms)
        signer = common_names(self.world, signers)
        if self.claims["signer"] not in signer:
            self.fail("signer: the signature's signer is %r" % signer)

    def check_envelope(self, der):
        envelope_file = os.path.join(self.world.sandbox, "claimed-envelope")
        with open(envelope_file, "wb") as out:
            out.write(der)
        printed, _ = openssl_text(self.world, ["cms", "-cmsout", "-print", "-inform", "DER",
                                               "-in", envelope_file])
        cipher = re.search(r"contentEncryptionAlgorithm:\s*\n\s*algorithm: (\S+)", printed)
        shown = "CMS EnvelopedData, %s" % (cipher.group(1) if cipher else "?")
        if "contentType: pkcs7-envelopedData" not in printed or shown != self.claims["envelope"]:
            self.fail("envelope: %r" % shown)
        certificate, key = self.certificate_of(self.claims["recipient"])
        if certificate is None:
            return
        status, _, errors = openssl(self.world, ["cms", "-decrypt", "-binary", "-inform", "DER",
                                                 "-in", envelope_file, "-recip", certificate,
                                                 "-inkey", key, "-out",
                                                 envelope_file + ".plain"])
        if status != 0:
            self.fail("openssl cms -decrypt: %s" % errors.strip()[:500])
            return
        if self.claims["envelope content"] != "the request's private key":
            self.fail("envelope content: an unknown claim %r" % self.claims["envelope content"])
            return
        if self.request_der is None:
            self.fail("envelope content: no request in the answer to compare the key with")
            return
        _, from_key, _ = openssl(self.world, ["pkey", "-inform", "DER", "-in",
                                              envelope_file + ".plain", "-pubout"])
        _, from_request, _ = openssl(self.world, ["req", "-inform", "DER", "-noout", "-pubkey"],
                                     self.request_der)
        if not from_key.strip() or from_key.strip() != from_request.strip():
            self.fail("envelope content: not the private key of the request's public key")


# --- The examples' world -----------------------------------------------------

class World:
    """A fresh home with what the document's examples rely on."""

    def __init__(self):
        self.sandbox = tempfile.mkdtemp(prefix="quori-docs-")
        self.home = os.path.join(self.sandbox, "home")
        self.work = os.path.join(self.sandbox, "work")
        os.makedirs(self.home)
        os.makedirs(self.work)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "LANG": "C.UTF-8",
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "SOFTHSM2_CONF": os.path.join(self.sandbox, "softhsm2.conf"),
                    "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""),
                    "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "")}
        self.values = {"PKI": ARGS.pki, "HOME": self.home, "WORK": self.work,
                       "PROVIDER": SOFTHSM_MODULE}
        self.last_request_der = None  # the PKCS#10 request of the latest answer holding one
        self.serial = 0x5000

    def close(self):
        shutil.rmtree(self.sandbox, ignore_errors=True)

    def run(self, command, stdin=None):
        done = subprocess.run(command, input=stdin, env=self.env, capture_output=True,
                              cwd=self.work, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(command),
                                                  done.stderr.decode("utf-8", "replace")))
        return done.stdout

    def pki(self, name):
        return os.path.join(ARGS.pki, name)

    def fill(self, text):
        """The text with every ${NAME} of the world filled in."""
        def value(match):
            name = match.group(1)
            if name == "ISSUED_CERTIFICATE":
                return self.issue_for_last_request()
            if name not in self.values:
                raise KeyError("unknown placeholder ${%s}" % name)
            return self.values[name]
        return re.sub(r"\$\{([A-Z0-9_]+)\}", value, text)

    def send(self, request_text, dialogs):
        """The host's answer (parsed) to a request, with scripted dialogs."""
        script = os.path.join(self.sandbox, "dialog-script")
        with open(script, "w", encoding="utf-8") as out:
            out.write("".join(line + "\n" for line in dialogs))
        env = dict(self.env, QUORI_DIALOG_SCRIPT=script)
        payload = request_text.encode("utf-8")
        frame = struct.pack("<I", len(payload)) + payload
        done = subprocess.run([ARGS.host, "chrome-extension://quori/"], input=frame, env=env,
                              capture_output=True, cwd=self.work, timeout=300)
        out = done.stdout
        if done.returncode != 0 or len(out) < 4 or struct.unpack("<I", out[:4])[0] != len(out) - 4:
            raise RuntimeError("no framed answer (exit %d): %r %s" % (
                done.returncode, out[:300], done.stderr[-2000:].decode("utf-8", "replace")))
        for mark in (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:"):
            if mark in done.stderr:
                raise RuntimeError("sanitizer: " + done.stderr[-3000:].decode("utf-8", "replace"))
        answer = json.loads(out[4:].decode("utf-8"))
        self.remember_request(answer)
        return answer

    def remember_request(self, answer):
        result = answer.get("result") if isinstance(answer, dict) else None
        if isinstance(result, dict):
            result = result.get("csr")
        if not isinstance(result, str) or not result.startswith("MII"):
            return
        try:
            der = base64.b64decode(result, validate=True)
        except ValueError:
            return
        probe = subprocess.run(["openssl", "req", "-inform", "DER", "-noout"], input=der,
                               capture_output=True)
        if probe.returncode == 0:
            self.last_request_der = der

    def issue_for_last_request(self):
        """Base64 (DER) of a certificate the test CA issues for the latest request."""
        if self.last_request_der is None:
            raise RuntimeError("${ISSUED_CERTIFICATE} before any certificate request")
        request = os.path.join(self.sandbox, "request.der")
        with open(request, "wb") as out:
            out.write(self.last_request_der)
        self.serial += 1
        der = self.run(["openssl", "x509", "-req", "-inform", "DER", "-in", request,
                        "-CA", self.pki("issuing.pem"), "-CAkey", self.pki("issuing.key.pem"),
                        "-set_serial", str(self.serial), "-days", "365", "-sha256",
                        "-outform", "DER"])
        return base64.b64encode(der).decode("ascii")

    def prepare(self):
        certstore = ARGS.certstore
        # The personal store: "person" with its key; its CAs.
        self.run([certstore, "import-pfx", "--password-stdin", self.pki("person.p12")],
                 stdin=(PKI_PASSWORD + "\n").encode())
        self.run([certstore, "add", "CA", self.pki("intermediates.pem")])
        self.run([certstore, "add", "ROOT", self.pki("root.pem")])
        # A token with "company" and its key.
        tokens = os.path.join(self.sandbox, "tokens")
        os.makedirs(tokens)
        with open(self.env["SOFTHSM2_CONF"], "w") as out:
            out.write("directories.tokendir = %s\nobjectstore.backend = file\n" % tokens)
        self.run(["softhsm2-util", "--init-token", "--free", "--label", TOKEN_LABEL,
                  "--pin", TOKEN_PIN, "--so-pin", "12345678"])
        for path, kind in (("company.key.der", "privkey"), ("company.der", "cert")):
            self.run(["pkcs11-tool", "--module", SOFTHSM_MODULE, "--token-label", TOKEN_LABEL,
                      "--login", "--pin", TOKEN_PIN, "--write-object", self.pki(path),
                      "--type", kind, "--id", "01", "--label", "EMPRESA TESTE"])
        # The software keystore: "company" under KEYSTORE_PASSWORD.
        answer = self.send(json.dumps({"action": "importCertificate", "repository": "REPO"}),
                           [json.dumps([self.pki("company.p12"), PKI_PASSWORD]),
                            json.dumps(KEYSTORE_PASSWORD)])
        if answer != {"result": "true"}:
            raise RuntimeError("keystore set-up: %r" % answer)
        # A pending software key pair and the certificate issued for it.
        answer = self.send(json.dumps({"action": "createCsr", "issuingType": "SOFTWARE",
                                       "alias": PENDING_ALIAS, "keyLength": "2048"}),
                           [json.dumps(KEYSTORE_PASSWORD)])
        if "result" not in answer:
            raise RuntimeError("pending key pair set-up: %r" % answer)
        self.values["MARIA_CERTIFICATE"] = self.issue_for_last_request()
        self.last_request_der = None
        # A file to sign and digest, and a detached signature of it by "person".
        contract = os.path.join(self.work, "contrato.txt")
        with open(contract, "wb") as out:
            out.write(b"Contrato de teste\n")
        signature = self.run(["openssl", "cms", "-sign", "-binary", "-in", contract,
                              "-signer", self.pki("person.pem"),
                              "-inkey", self.pki("person.key.pem"), "-outform", "DER"])
        self.values["CONTRATO_SIGNATURE"] = base64.b64encode(signature).decode("ascii")
        for name in ("person", "company"):
            with open(self.pki(name + ".der"), "rb") as certificate:
                der = certificate.read()
            self.values[name.upper() + "_B64"] = base64.b64encode(der).decode("ascii")
            digest = self.run(["openssl", "x509", "-inform", "DER", "-in", self.pki(name + ".der"),
                               "-noout", "-fingerprint", "-sha1"]).decode()
            hex_digits = digest.strip().split("=", 1)[1].replace(":", "").lower()
            self.values[name.upper() + "_FINGERPRINT"] = " ".join(
                hex_digits[i:i + 2] for i in range(0, len(hex_digits), 2))


# --- The test ------------------------------------------------------------------

class ActionsDocumentTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.sections, cls.examples = read_document(os.path.join(ARGS.source, "docs/actions.md"))
        cls.registry = registered_actions(ARGS.source)

    def test_every_registered_action_has_its_section_in_registry_order(self):
        self.assertEqual(len(self.registry), 26)
        missing = [action for action in self.registry if action not in self.sections]
        self.assertEqual(missing, [], "actions without a section")
        unknown = [section for section in self.sections if section not in self.registry]
        self.assertEqual(unknown, [], "sections of no registered action")
        self.assertEqual(self.sections, self.registry, "sections not in the registry's order")

    def test_every_section_has_an_example(self):
        with_examples = {example.section for example in self.examples}
        self.assertEqual([s for s in self.sections if s not in with_examples], [])

    def test_every_example_gets_the_answer_shown(self):
        world = World()
        failures = []
        started = time.monotonic()
        try:
            world.prepare()
            for example in self.examples:
                request = json.loads(world.fill(example.request))
                if request.get("action") != example.section:
                    failures.append("line %d: an example of %r in the section of %r" % (
                        example.line, request.get("action"), example.section))
                    continue
                expected = json.loads(world.fill(example.answer))
                actual = world.send(json.dumps(request, ensure_ascii=False),
                                    [world.fill(line) for line in example.dialogs])
                if ARGS.show:
                    print("line %d %s:\n%s\n" % (example.line, example.section,
                                                 json.dumps(actual, ensure_ascii=False)))
                elif not matches(expected, actual):
                    failures.append("line %d (%s):\n  shown:  %s\n  answer: %s" % (
                        example.line, example.section,
                        json.dumps(expected, ensure_ascii=False)[:1500],
                        json.dumps(actual, ensure_ascii=False)[:1500]))
                failures += ["line %d (%s): %s" % (example.line, example.section, problem)
                             for problem in claim_problems(world, example, actual)]
        finally:
            world.close()
        sys.stderr.write("%d examples in %.1f s\n" % (len(self.examples),
                                                      time.monotonic() - started))
        self.assertEqual(failures, [], "\n".join(failures))


def claim_problems(world, example, answer):
    """What an example's ```holds block claims and the answer does not bear out."""
    if example.claims is None:
        if example.section in ACTIONS_WITH_CLAIMS and isinstance(answer, dict) and \
                "result" in answer:
            return ["the answer holds a request or a signature: say what (```holds)"]
        return []
    try:
        claims = parse_claims(example.claims)
    except ValueError as error:
        return [str(error)]
    return ClaimCheck(world, claims, answer).problems()


class MatchingTest(unittest.TestCase):
    """The wildcard convention itself."""

    def test_wildcards(self):
        cases = [
            (WILDCARD, {"any": [1]}, True),
            ("MII" + WILDCARD, "MIIabc", True),
            ("MII" + WILDCARD, "XMII", False),
            (WILDCARD + "/a.pdf.p7s", "/tmp/x/a.pdf.p7s", True),
            ("a" + WILDCARD + "c", "ac", True),
            ("a.c", "abc", False),
            ({"a": WILDCARD}, {"a": 1, "b": 2}, False),
            ([WILDCARD], [], False),
            (True, 1, False),
            ({"x": [1, "y"]}, {"x": [1, "y"]}, True),
        ]
        for expected, actual, verdict in cases:
            self.assertEqual(matches(expected, actual), verdict, (expected, actual))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--certstore", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--show", action="store_true")
    ARGS, rest = parser.parse_known_args()
    for name in ("host", "certstore", "pki", "source"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
