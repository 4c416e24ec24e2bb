#!/usr/bin/env python3
"""Where signFiles may write, through the built host with a private home: a
page cannot replace a document that is not a signature of the same data, nor
the data file itself; re-signing a document replaces its signature; a list
whose answer a browser would drop is refused before any file is written.
Signatures are made and checked with `openssl cms`.

Usage: signfiles_outputs_test.py --host BUILT_HOST
"""

import argparse
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None

OTHER_DATA = "Arquivo de saída já existe e não é uma assinatura deste arquivo."
IS_INPUT = "Arquivo de saída não pode ser o arquivo assinado nem o source file."
NOT_REGULAR = "Arquivo de saída não é um arquivo regular."
MISMATCH = "Assinatura não corresponde ao arquivo."
BROWSER_LIMIT = 1048576


def openssl(*args):
    run = subprocess.run(["openssl"] + list(args), capture_output=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError("openssl %s: %s" % (" ".join(args), run.stderr.decode()))
    return run


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class SignFilesOutputsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="quori-signfiles-keys-")
        # The user's key and a page's key of its own.
        for name in ("user", "page"):
            openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-subj", "/CN=Quori %s" % name, "-days", "2",
                    "-keyout", cls.key_file(name, "key"), "-out", cls.key_file(name, "pem"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, True)

    @classmethod
    def key_file(cls, name, ending):
        return os.path.join(cls.keys, "%s.%s" % (name, ending))

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="quori-signfiles-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.docs = os.path.join(self.home, "Docs")
        os.mkdir(self.docs)
        self.script = os.path.join(self.home, "dialogs")
        write(self.script, b"")

    def doc(self, name):
        return os.path.join(self.docs, name)

    def sign(self, data, out, who="user", attached=False):
        """A CMS SignedData over the file data, written to out (DER)."""
        openssl("cms", "-sign", "-binary", "-outform", "DER", "-in", data,
                "-signer", self.key_file(who, "pem"), "-inkey", self.key_file(who, "key"),
                "-out", out, *(["-nodetach"] if attached else []))
        return read(out)

    def ask(self, items, **members):
        request = dict(action="signFiles", content=items, **members)
        payload = json.dumps(request).encode()
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home,
               "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
               "QUORI_DIALOG_SCRIPT": self.script,
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""),
               "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "")}
        run = subprocess.run([ARGS.host, "chrome-extension://quori/"],
                             input=struct.pack("<I", len(payload)) + payload,
                             env=env, capture_output=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        self.assertEqual(struct.unpack("<I", run.stdout[:4])[0], len(run.stdout) - 4)
        return json.loads(run.stdout[4:])

    def verifies(self, signature, data, attached):
        """`openssl cms -verify` accepts signature as one of data (attached:
        carrying exactly data)."""
        content = os.path.join(self.home, "verified-content")
        run = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER",
                              "-noverify", "-in", signature, "-out", content]
                             + ([] if attached else ["-content", data]),
                             capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        if attached:
            self.assertEqual(read(content), read(data))

    def test_a_page_cannot_replace_what_is_no_signature_of_its_data(self):
        # The user's only copy of a contract, inside its attached signature.
        contract = self.doc("contrato.pdf")
        write(contract, b"%PDF-1.4 the contract the user signed\n" * 100)
        kept = self.doc("contrato.p7m")
        self.sign(contract, kept, attached=True)
        os.remove(contract)
        # A detached signature of other data, and a document that is no CMS.
        other = self.doc("other.txt")
        write(other, b"other data\n")
        detached_other = self.doc("other.txt.p7s")
        self.sign(other, detached_other)
        notes = self.doc("notes.p7s")
        write(notes, b"plain notes, not a signature\n")
        fifo = self.doc("fifo.p7s")
        os.mkfifo(fifo)
        folder = self.doc("folder.p7s")
        os.mkdir(folder)
        # The page's file and a CMS it made itself, with its own key, over it.
        page_file = os.path.join(self.home, "page.txt")
        write(page_file, b"whatever the page wants\n")
        page_cms = base64.b64encode(
            self.sign(page_file, os.path.join(self.keys, "page-cms.der"), "page")).decode()
        rows = (
            ("an attached signature of other content", kept, OTHER_DATA),
            ("a detached signature of other data", detached_other, OTHER_DATA),
            ("a file that is no CMS", notes, OTHER_DATA),
            ("a FIFO", fifo, NOT_REGULAR),
            ("a folder", folder, NOT_REGULAR),
        )
        before = {path: read(path) for path in (kept, detached_other, notes)}
        listing = sorted(os.listdir(self.docs))
        for what, target, message in rows:
            for kind in ("detached", "attached"):
                with self.subTest(what=what, type=kind):
                    answer = self.ask([{"path": page_file, "type": kind, "value": page_cms,
                                        "outPutPath": target}])
                    self.assertEqual(answer, {"result": [
                        {"file": page_file, "message": message, "status": False}]})
                    for path, data in before.items():
                        self.assertEqual(read(path), data, path)
                    self.assertEqual(sorted(os.listdir(self.docs)), listing)
        self.assertTrue(os.path.isdir(folder))

    def test_the_output_is_never_the_data_file_nor_its_source_file(self):
        data = self.doc("dados.p7s")
        write(data, b"a document that happens to end in .p7s\n" * 50)
        signature = self.sign(data, os.path.join(self.home, "dados.sig"))
        value = base64.b64encode(signature).decode()
        link = self.doc("dados-link.p7s")
        os.link(data, link)
        # A signature of the data: its own sourceFile may not be replaced.
        source = self.doc("dados.sig.p7s")
        write(source, signature)
        rows = (
            ("the data file", data, {"value": value}),
            ("a hard link to the data file", link, {"value": value}),
            ("the sourceFile", source, {"sourceFile": source}),
        )
        for what, target, members in rows:
            for kind in ("detached", "attached"):
                with self.subTest(what=what, type=kind):
                    answer = self.ask([dict(path=data, type=kind, outPutPath=target, **members)])
                    self.assertEqual(answer, {"result": [
                        {"file": data, "message": IS_INPUT, "status": False}]})
                    self.assertEqual(read(data), b"a document that happens to end in .p7s\n" * 50)
                    self.assertEqual(read(source), signature)
                    self.assertEqual(sorted(os.listdir(self.docs)),
                                     ["dados-link.p7s", "dados.p7s", "dados.sig.p7s"])

    def test_re_signing_a_document_replaces_its_signature(self):
        document = self.doc("relatorio.pdf")
        write(document, b"%PDF-1.4 a report signed twice\n" * 200)
        new_signature = os.path.join(self.home, "new.der")
        new_value = base64.b64encode(self.sign(document, new_signature, "page")).decode()
        for old_attached in (False, True):
            for new_kind in ("detached", "attached"):
                with self.subTest(existing="attached" if old_attached else "detached",
                                  new=new_kind):
                    target = document + (".p7m" if old_attached else ".p7s")
                    old = self.sign(document, target, attached=old_attached)
                    answer = self.ask([{"path": document, "type": new_kind, "value": new_value,
                                        "outPutPath": target}])
                    self.assertEqual(answer, {"result": [
                        {"file": target, "message": "OK", "status": True}]})
                    self.assertNotEqual(read(target), old)
                    self.verifies(target, document, new_kind == "attached")
                    if new_kind == "detached":
                        self.assertEqual(read(target), read(new_signature))
                    os.remove(target)

    def test_a_detached_item_is_written_only_as_a_signature_of_its_data(self):
        document = self.doc("pedido.txt")
        write(document, b"A" * 3000)
        detached = self.sign(document, os.path.join(self.home, "detached.der"), "page")
        attached = self.sign(document, os.path.join(self.home, "attached.der"), "page",
                             attached=True)
        # The signer's digest still that of the document; the content other bytes.
        swapped = attached.replace(b"A" * 3000, b"B" * 3000)
        self.assertNotEqual(swapped, attached)
        target = document + ".p7s"
        rows = (
            ("a detached signature", detached, True),
            ("an attached signature carrying the document", attached, True),
            ("an attached signature carrying other bytes", swapped, False),
        )
        for what, signature, sound in rows:
            with self.subTest(what=what):
                answer = self.ask([{"path": document, "type": "detached", "outPutPath": target,
                                    "value": base64.b64encode(signature).decode()}])
                if sound:
                    self.assertEqual(answer, {"result": [
                        {"file": target, "message": "OK", "status": True}]})
                    self.assertEqual(read(target), signature)
                    self.verifies(target, document, signature is attached)
                    os.remove(target)
                else:
                    self.assertEqual(answer, {"result": [
                        {"file": document, "message": MISMATCH, "status": False}]})
                self.assertEqual(os.listdir(self.docs), ["pedido.txt"])

    def test_an_answer_too_large_for_the_browser_is_refused_before_any_file_is_written(self):
        # A folder whose path is about 1.1 KB long, holding the data file.
        folder = self.home
        for letter in "abcd":
            folder = os.path.join(folder, letter * 250)
        os.makedirs(folder)
        data = os.path.join(folder, "data.bin")
        write(data, b"data signed by every item\n")
        master = base64.b64encode(self.sign(data, os.path.join(self.home, "data.sig"))).decode()

        def items(count):
            # "masterContent" is the signature; "value" only has to be there.
            return [{"path": data, "type": "detached", "value": "ignored",
                     "outPutPath": os.path.join(folder, "out-%04d.p7s" % i)}
                    for i in range(count)]

        self.assertGreater(len(items(1)[0]["outPutPath"]), 1000)
        answer = self.ask(items(1000), masterContent=master)
        message = answer.get("error", {}).get("message", "")
        prefix = "Resposta grande demais para o navegador: "
        self.assertTrue(message.startswith(prefix), str(answer)[:300])
        self.assertEqual(answer, {"error": {"id": "1", "message": message}})
        size = int(message[len(prefix):].split(" ")[0])
        self.assertGreater(size, BROWSER_LIMIT)
        self.assertEqual(message, prefix + "%d bytes (máximo %d)." % (size, BROWSER_LIMIT))
        self.assertEqual(os.listdir(folder), ["data.bin"])
        # Half as many fit: every file is written and answered.
        answer = self.ask(items(500), masterContent=master)
        self.assertEqual(len(answer["result"]), 500)
        self.assertEqual([r for r in answer["result"] if not r["status"]], [])
        self.assertEqual(len(os.listdir(folder)), 501)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
