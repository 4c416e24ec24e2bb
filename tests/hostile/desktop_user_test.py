#!/usr/bin/env python3
"""Every writer's main path through the built host run as the desktop user
(see desktop_user.py): an ordinary user in a home of mode 0700 under a
folder it can pass but not read, with its desktop and XDG_CONFIG_HOME inside
the home, at the home, or outside it under such a folder. Each case answers
as it does where every permission check passes (this process's user, root
in CI, in the same layout with readable folders) and leaves the same files
with the same modes.

And a key container a killed run made is flushed into its folder before a
key stored in it is answered (strace shows the flush); a message names the
home folder itself "~" and what lies in it within it, however many slashes
end HOME, and keeps the cause of the failure when HOME is unset and the
password database's home cannot be made; a folder the user can write into
but not read takes no file, each writer answering an error.

Usage: desktop_user_test.py --host BUILT_HOST --pki TEST_PKI_FOLDER
"""

import base64
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_user import HOME, NOBODY, SHARED, DesktopUser, running_as_root  # noqa: E402
from host_cases import ARGS, PKI_PASSWORD, Signer, main, openssl, pki, strace  # noqa: E402

PASSWORD = "Senha-Um1"
KEY_PAIR_PASSWORD = "Senha123"
EXPORT_PASSWORD = "Exporta-1"

# createCsr "SOFTWARE": a key pair in a file of the home, ana.pfxk.
CREATE_CSR = {"action": "createCsr", "issuingType": "SOFTWARE", "alias": "ana",
              "keyLength": "2048"}

# repoGenarateCsr "CAPI": a key pair in a key container of the stores.
KEY_PAIR_IN_STORES = {"action": "repoGenarateCsr", "repository": "CAPI", "alias": "pedro",
                      "hash": "SHA256", "keyLength": "1024"}

# Names made of random or key-derived bytes, which differ from run to run:
# a key pair's file in the keystore, an imported key's container, a
# certificate of a new key pair in MY.
RANDOM_NAMES = (
    (re.compile(r"(\.Quorivane/pending/)[^/]+\.pem$"), r"\1*.pem"),
    (re.compile(r"(keys/user/pfx-)[0-9a-f]+"), r"\1*"),
    (re.compile(r"(certificates/MY/)[0-9a-f]{40}\."), r"\1*."),
)


def comparable(tree):
    """tree (DesktopUser.tree) with its random names made alike."""
    alike = []
    for path, mode in tree:
        for pattern, replacement in RANDOM_NAMES:
            path = pattern.sub(replacement, path)
        alike.append((path, mode))
    return sorted(alike)


def verified_request(test, answer):
    """Fails test unless answer carries a PKCS#10 request whose signature
    openssl verifies."""
    test.assertEqual(set(answer), {"result"}, answer)
    with tempfile.NamedTemporaryFile(suffix=".der") as request:
        request.write(base64.b64decode(answer["result"]))
        request.flush()
        run = subprocess.run(["openssl", "req", "-inform", "DER", "-in", request.name,
                              "-verify", "-noout"], capture_output=True, text=True, timeout=60)
    # openssl 3.0 exits 0 on a failed verification: its words tell.
    test.assertIn("verify OK", run.stdout + run.stderr)


def issued_for(answer):
    """A certificate (Base64 DER) the test PKI's issuing CA issues for the
    request the answer carries."""
    with tempfile.TemporaryDirectory() as folder:
        request = os.path.join(folder, "request.der")
        with open(request, "wb") as f:
            f.write(base64.b64decode(answer["result"]))
        return base64.b64encode(openssl(
            "x509", "-req", "-inform", "DER", "-in", request, "-CA", pki("issuing.pem"),
            "-CAkey", pki("issuing.key.pem"), "-days", "30", "-outform", "DER")).decode()


def person_fingerprint():
    """The test PKI person's SHA-1 fingerprint as the host writes it."""
    out = openssl("x509", "-in", pki("person.pem"), "-noout", "-fingerprint", "-sha1").decode()
    return out.strip().split("=", 1)[1].replace(":", " ").lower()


# ---- the table: where the user's folders lie, and what the case writes

def desktop_missing(user):
    user.user_folder(os.path.join(HOME, ".config"))
    return {}, os.path.join(HOME, "Desktop")


def desktop_is_home(user):
    # What xdg-user-dirs-update writes once the Desktop folder is gone, but
    # for the slash after $HOME that a user may leave out.
    user.user_folder(os.path.join(HOME, ".config"))
    user.user_file(os.path.join(HOME, ".config", "user-dirs.dirs"), 'XDG_DESKTOP_DIR="$HOME"\n')
    return {}, HOME


def desktop_outside_home(user):
    user.user_folder(os.path.join(HOME, ".config"))
    desktop = user.user_folder(os.path.join(SHARED, "desktop"))
    user.user_file(os.path.join(HOME, ".config", "user-dirs.dirs"),
                   'XDG_DESKTOP_DIR="%s"\n' % desktop)
    return {}, os.path.join(SHARED, "desktop")


def config_in_home(user):
    user.user_folder(os.path.join(HOME, ".config"))
    return {}, None


def config_outside_home(user):
    return {"XDG_CONFIG_HOME": user.user_folder(os.path.join(SHARED, "config"))}, None


def documents(user):
    user.user_folder(os.path.join(HOME, "Documents"))
    return {}, os.path.join(HOME, "Documents")


class Writers:
    """What each case asks of the host, checking every answer."""

    def __init__(self, test, user, environment, place):
        self.test = test
        self.user = user
        self.environment = environment
        self.place = place  # the user's folder the case writes into, relative to the top

    def ask(self, request, dialogs=()):
        return self.user.ask(request, dialogs, environment=self.environment)

    def install_answer(self, before_install=lambda: None):
        """What installCertificate "SOFTWARE" answers for the certificate of
        a key pair createCsr made (its request verified), before_install
        called in between."""
        answer = self.ask(CREATE_CSR, [KEY_PAIR_PASSWORD])
        verified_request(self.test, answer)
        self.test.assertTrue(os.path.isfile(self.user.file(HOME, "ana.pfxk")))
        before_install()
        return self.ask({"action": "installCertificate", "issuingType": "SOFTWARE",
                         "alias": "ana", "certificatePem": issued_for(answer)},
                        [KEY_PAIR_PASSWORD])

    def install_software_key_pair(self):
        self.test.assertEqual(self.install_answer(), {"result": True})
        copy = self.user.file(self.place, "ana_out.pfx")
        openssl("pkcs12", "-legacy", "-in", copy, "-passin", "pass:" + KEY_PAIR_PASSWORD, "-noout")

    def keystore_first_run_and_import(self):
        self.test.assertEqual(self.ask({"action": "listCertificates", "repository": "REPO"}),
                              {"result": None})
        self.import_person("REPO")
        answer = self.ask({"action": "listCertificates", "repository": "REPO"})
        self.test.assertEqual(len(answer["result"]), 1, answer)

    def import_person(self, repository):
        """importCertificate of the test PKI's person into repository ("REPO"
        or "CAPI")."""
        answer = self.ask({"action": "importCertificate", "repository": repository},
                          [[self.user.handed(pki("person.p12")), PKI_PASSWORD], PASSWORD])
        self.test.assertEqual(answer, {"result": "true"})

    def import_into_stores(self):
        self.import_person("CAPI")

    def key_pair_in_stores(self):
        verified_request(self.test, self.ask(KEY_PAIR_IN_STORES))

    def sign_files(self):
        signer = Signer(self.user.run_folder)
        data = self.user.user_file(os.path.join(self.place, "contrato.txt"), "Contrato\n")
        out = os.path.join(self.user.file(self.place), "contrato.txt.p7s")
        answer = self.ask({"action": "signFiles", "content": [signer.item(data, out)]})
        self.test.assertEqual([item["status"] for item in answer["result"]], [True], answer)
        openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", out, "-content", data,
                "-CAfile", signer.certificate, "-purpose", "any", "-out", os.devnull)

    def export_answer(self, out):
        """What repoExportCertificate of the person answers, its file chosen
        at out, once the person is imported into the keystore."""
        self.import_person("REPO")
        return self.ask({"action": "repoExportCertificate",
                         "criteria": {"fingerprint": person_fingerprint()}},
                        [PASSWORD, EXPORT_PASSWORD, out])

    def export_from_keystore(self):
        out = os.path.join(self.user.file(self.place), "person.pfx")
        self.test.assertEqual(self.export_answer(out), {"result": True})
        openssl("pkcs12", "-legacy", "-in", out, "-passin", "pass:" + EXPORT_PASSWORD, "-noout")


# (case, how the user's folders lie, what is written)
CASES = (
    ("installCertificate SOFTWARE, the desktop missing", desktop_missing,
     Writers.install_software_key_pair),
    ("installCertificate SOFTWARE, the desktop at the home", desktop_is_home,
     Writers.install_software_key_pair),
    ("installCertificate SOFTWARE, the desktop outside the home", desktop_outside_home,
     Writers.install_software_key_pair),
    ("the keystore's first run and an import, XDG_CONFIG_HOME in the home", config_in_home,
     Writers.keystore_first_run_and_import),
    ("the keystore's first run and an import, XDG_CONFIG_HOME outside the home",
     config_outside_home, Writers.keystore_first_run_and_import),
    ("importCertificate CAPI", config_in_home, Writers.import_into_stores),
    ("repoGenarateCsr CAPI", config_in_home, Writers.key_pair_in_stores),
    ("signFiles into ~/Documents", documents, Writers.sign_files),
    ("repoExportCertificate into ~/Documents", documents, Writers.export_from_keystore),
)


# ---- the messages: (case, what the host answers, expected)

def desktop_at_home_not_writable(test, user):
    # The desktop is the home, which the user cannot write into when the
    # certificate is installed: its copy cannot be made there.
    environment, place = desktop_is_home(user)
    answer = Writers(test, user, environment, place).install_answer(
        before_install=lambda: os.chmod(user.home, 0o500))
    test.assertTrue(os.path.isfile(user.file(HOME, "ana.pfxk")))
    return answer


def database_home_cannot_be_made(user):
    """Whether the home the password database gives the host's user is
    missing, in a folder the user cannot make it in (nobody's /nonexistent)."""
    home = pwd.getpwuid(user.uid()).pw_dir
    parent = os.stat(os.path.dirname(home.rstrip("/")) or "/")
    return (not os.path.exists(home) and parent.st_uid != user.uid()
            and not parent.st_mode & stat.S_IWOTH)


def home_unset(request, dialogs=()):
    """What the host answers request without HOME: its home is the password
    database's, which the user cannot make (the case is skipped where it
    can)."""
    def answer(test, user):
        if not database_home_cannot_be_made(user):
            test.skipTest("the password database's home of uid %d can be made" % user.uid())
        return user.ask(request, dialogs, environment={"HOME": None})
    return answer


def home_with_slashes(slashes, prepare, request_of):
    """What the host answers with HOME ending in slashes, the home made
    ready by prepare(user) and the request asked by request_of(test, user,
    environment)."""
    def answer(test, user):
        prepare(user)
        return request_of(test, user, {"HOME": user.home + slashes})
    return answer


def quori_signer_a_file(user):
    user.user_file(os.path.join(HOME, ".quori-signer"), "")


def desktop_not_writable(user):
    user.user_folder(os.path.join(HOME, ".config"))
    os.chmod(user.user_folder(os.path.join(HOME, "Desktop")), 0o500)


def key_pair_request(test, user, environment):
    return user.ask(CREATE_CSR, [KEY_PAIR_PASSWORD], environment=environment)


def installation(test, user, environment):
    return Writers(test, user, environment, None).install_answer()


MESSAGE_CASES = (
    ("the home itself is ~", desktop_at_home_not_writable,
     {"error": "create in ~: Permission denied"}),
    ("HOME unset, createCsr SOFTWARE", home_unset(CREATE_CSR, [KEY_PAIR_PASSWORD]),
     {"error": "mkdir ~: Permission denied"}),
    ("HOME unset, listCertificates CAPI",
     home_unset({"action": "listCertificates", "repository": "CAPI"}),
     {"error": "Error while searching certificates at repository: Access is denied. "
               "(CertOpenSystemStore)"}),
    ("HOME ending in /, the host's folder a file",
     home_with_slashes("/", quori_signer_a_file, key_pair_request),
     {"error": "folder .quori-signer: Not a directory"}),
    ("HOME ending in //, the desktop not writable",
     home_with_slashes("//", desktop_not_writable, installation),
     {"error": "create in Desktop: Permission denied"}),
)


class DesktopUserTest(unittest.TestCase):

    def layout(self, reference=False):
        user = DesktopUser(ARGS.host, "quori-desktop-user-", reference)
        self.addCleanup(user.remove)
        return user

    def test_every_writer_answers_and_leaves_what_it_does_where_every_check_passes(self):
        for name, folders, writes in CASES:
            with self.subTest(name):
                trees = []
                for reference in (True, False):
                    user = self.layout(reference)
                    environment, place = folders(user)
                    writes(Writers(self, user, environment, place))
                    trees.append(comparable(user.tree()))
                    if not reference and running_as_root():
                        self.assertEqual(user.owners(), {NOBODY})
                self.assertEqual(trees[1], trees[0])

    def test_a_key_container_a_killed_run_made_is_flushed_before_its_key_is_answered(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        user = self.layout()
        # The container folder as a run killed before its flush leaves it:
        # made, nothing in it.
        containers = user.user_folder(os.path.join(HOME, ".quori-signer", "keys", "user"))
        user.user_folder(os.path.join(HOME, ".quori-signer", "keys", "user", "pedro"))
        trace = user.file("run", "trace")
        # The leak check cannot work under a tracer; the rest of the
        # sanitizers' checks stay.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
        answer = user.ask(KEY_PAIR_IN_STORES,
                          wrapper=strace("-y", "-o", trace, "-e", "trace=fsync,linkat,writev"),
                          environment={"ASAN_OPTIONS": asan})
        verified_request(self, answer)
        with open(trace) as f:
            lines = f.read().splitlines()
        flushed = [i for i, line in enumerate(lines)
                   if re.search(r"\bfsync\(\d+<%s>\) += 0" % re.escape(containers), line)]
        key_named = [i for i, line in enumerate(lines)
                     if re.search(r'\blinkat\(.*"exchange\.p8".*\) += 0', line)]
        # The framed answer: its length and its text in one call.
        answered = [i for i, line in enumerate(lines) if re.search(r"\bwritev\(1<pipe:", line)]
        self.assertTrue(key_named and answered, lines)
        self.assertTrue(flushed and flushed[0] < answered[0],
                        "%s was not flushed before the answer: %s" % (containers, lines))
        self.assertTrue(os.path.isfile(os.path.join(containers, "pedro", "exchange.p8")))

    def test_a_message_names_a_folder_within_the_home_and_keeps_its_cause(self):
        for name, answer_of, expected in MESSAGE_CASES:
            with self.subTest(name):
                self.assertEqual(answer_of(self, self.layout()), expected)

    def test_a_folder_the_user_can_write_into_but_not_read_takes_nothing(self):
        # Its flush needs the folder opened: each writer answers an error and
        # leaves the folder as it was.
        user = self.layout()
        desktop_missing(user)
        drop = user.user_folder(os.path.join(HOME, "Drop"))
        os.chmod(drop, 0o300)
        writers = Writers(self, user, {}, HOME)
        signer = Signer(user.run_folder)
        data = user.user_file(os.path.join(HOME, "contrato.txt"), "Contrato\n")
        answer = user.ask({"action": "signFiles",
                           "content": [signer.item(data, os.path.join(drop, "contrato.p7s"))]})
        self.assertEqual([item["status"] for item in answer["result"]], [False], answer)

        answer = writers.export_answer(os.path.join(drop, "person.pfx"))
        self.assertEqual(answer, {"error": "error"})

        user.user_file(os.path.join(HOME, ".config", "user-dirs.dirs"),
                       'XDG_DESKTOP_DIR="$HOME/Drop"\n')
        self.assertEqual(writers.install_answer(), {"error": "create in Drop: Permission denied"})

        os.chmod(drop, 0o700)
        self.assertEqual(os.listdir(drop), [])


if __name__ == "__main__":
    main()
