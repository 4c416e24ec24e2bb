#!/usr/bin/env python3
"""A real browser as the host's client.

Headless Chromium or Firefox ESR loads our test extension (tests/e2e/extension),
whose background script sends requests to the host through native messaging
and POSTs each outcome to a small HTTP server of this test on 127.0.0.1. The
user's certificate stores are filled with quori-certstore from the test PKI,
so that the host lists a certificate and signs with its key; the signature is
checked with openssl cms -verify.

Chromium finds the host through a manifest in its fresh profile's
NativeMessagingHosts folder. For Firefox the host is installed by
scripts/install-host, which writes ~/.mozilla/native-messaging-hosts/; the
unsigned extension is placed in the profile as <id>.xpi and allowed by the
profile's user.js (Firefox ESR honours xpinstall.signatures.required).

Usage: browser_client_test.py --browser chromium|firefox --host BUILT_HOST
         --extension EXTENSION_DIR --pki TEST_PKI_DIR --certstore QUORI_CERTSTORE
         --source-dir SOURCE_DIR
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

HOST_NAME = "br.com.quori.signerhost"
ATTEMPT_SECONDS = 60
ATTEMPTS = 2  # one retry when Chromium itself never gets as far as answering

FIREFOX_EXTENSION_ID = "signer-e2e@quori.com.br"
SIGNED_TEXT = "Documento assinado pelo navegador \u00e1\u00e9\u00ed\n".encode("utf-8")

ARGS = None


def sha1_fingerprint(pem_path):
    """The certificate's SHA-1 as the host writes it: lower-case pairs, one blank apart."""
    out = subprocess.run(["openssl", "x509", "-in", pem_path, "-noout", "-fingerprint", "-sha1"],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1].replace(":", " ").lower()


def cases():
    """(request, check) pairs; check(answer) raises AssertionError on a wrong answer."""
    person = os.path.join(ARGS.pki, "person.pem")
    fingerprint = sha1_fingerprint(person)

    def equals(expected):
        def check(answer):
            assert answer == expected, "%r != %r" % (answer, expected)
        return check

    def lists_person(answer):
        listed = [item.get("fingerprint") for item in answer.get("result", [])]
        assert fingerprint in listed, "the person's certificate is not listed: %r" % answer

    def verifies(answer):
        assert "result" in answer, "no signature: %r" % answer
        signature = base64.b64decode(answer["result"][0]["value"])
        with tempfile.TemporaryDirectory() as folder:
            sig = os.path.join(folder, "sig.der")
            with open(sig, "wb") as f:
                f.write(signature)
            run = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER",
                                  "-in", sig, "-CAfile", os.path.join(ARGS.pki, "ca-chain.pem"),
                                  "-purpose", "any"], capture_output=True)
        assert run.returncode == 0, run.stderr.decode("utf-8", "replace")
        assert run.stdout == SIGNED_TEXT, "signed content differs: %r" % run.stdout

    return [
        ({"action": "getVersion"}, equals({"result": "1.0.6.1"})),
        # Case matters: a near-miss name is an unknown action, answered as an error.
        ({"action": "GetVersion"}, equals({"error": "A\u00e7\u00e3o desconhecida: GetVersion"})),
        ({"action": "listCertificates", "repository": "CAPI"}, lists_person),
        ({"action": "sign", "repository": "CAPI", "encoding": "base64", "type": "attached",
          "signType": "CMS", "hash": "SHA256", "criteria": {"fingerprint": fingerprint},
          "content": [{"id": "1", "value": base64.b64encode(SIGNED_TEXT).decode()}]}, verifies),
    ]


def fill_stores(home):
    """The user's stores: the test PKI's CAs and the person's PKCS#12."""
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))

    def store(*args, stdin=None):
        subprocess.run([ARGS.certstore] + list(args), env=env, input=stdin, check=True,
                       capture_output=True)

    store("add", "ROOT", os.path.join(ARGS.pki, "root.pem"))
    store("add", "CA", os.path.join(ARGS.pki, "intermediate.pem"))
    store("add", "CA", os.path.join(ARGS.pki, "issuing.pem"))
    store("import-pfx", "--password-stdin", os.path.join(ARGS.pki, "person.p12"),
          stdin=b"quori-test\n")


def extension_id(manifest):
    """The id Chromium gives an extension whose manifest carries "key"."""
    digest = hashlib.sha256(base64.b64decode(manifest["key"])).hexdigest()[:32]
    return "".join(chr(ord("a") + int(d, 16)) for d in digest)


def find_firefox():
    for candidate in ("/usr/lib/firefox-esr/firefox-esr",):
        if os.access(candidate, os.X_OK):
            return candidate
    return shutil.which("firefox-esr")


def find_chromium():
    # The browser itself, not Debian's launcher script: the launcher adds
    # flags and API keys of its own from /etc/chromium.d.
    for candidate in ("/usr/lib/chromium/chromium",):
        if os.access(candidate, os.X_OK):
            return candidate
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


class ReportServer:
    """HTTP server on 127.0.0.1 (free port) collecting the POSTed outcomes."""

    def __init__(self):
        self.reports = queue.Queue()
        reports = self.reports

        class Handler(http.server.BaseHTTPRequestHandler):
            def _cors(self):
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "Content-Type")
                self.send_header("Access-Control-Allow-Private-Network", "true")

            def do_OPTIONS(self):
                self.send_response(204)
                self._cors()
                self.end_headers()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                self.send_response(204)
                self._cors()
                self.end_headers()
                reports.put(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


def become_subreaper():
    """Makes this process adopt Chromium's orphaned helpers, so the test can
    reap them itself instead of leaving them to an init that may not."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_CHILD_SUBREAPER = 36
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def stop_process_group(process):
    """Ends Chromium and every process it started (its own process group)."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
    # Helpers may outlive the browser process; the whole group goes.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    # Reap what was adopted as its parent ended: helpers, and the host, which
    # the browser starts in a process group of its own. Whatever still runs
    # after a grace period is killed.
    deadline = time.monotonic() + 10
    grace = time.monotonic() + 3
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            if time.monotonic() > grace:
                for child in own_children():
                    try:
                        os.kill(child, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            time.sleep(0.05)


def own_children():
    """The ids of this process's children, from /proc."""
    me = os.getpid()
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces; the fields after it do not.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == me:
            children.append(int(entry))
    return children


def browser_environment(home):
    env = dict(os.environ)
    env.update({"HOME": home,
                "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share")})
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


def prepare_chromium(browser, host, extension, home, profile, ext_id):
    """Registers the built host in the fresh profile; returns Chromium's command."""
    os.makedirs(os.path.join(profile, "NativeMessagingHosts"))
    manifest = {
        "name": HOST_NAME,
        "description": "Quori Signer Host",
        "path": os.path.abspath(host),
        "type": "stdio",
        "allowed_origins": ["chrome-extension://%s/" % ext_id],
    }
    with open(os.path.join(profile, "NativeMessagingHosts", HOST_NAME + ".json"), "w") as f:
        json.dump(manifest, f)
    return [
        browser,
        "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
        "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync",
        "--disable-dev-shm-usage",
        # Nothing leaves the machine: every name but the test server's
        # address resolves to nothing, and no DNS query is sent.
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
        "--user-data-dir=" + profile,
        "--load-extension=" + extension,
        "--disable-features=DisableLoadExtensionCommandLineSwitch",
        "about:blank",
    ]


FIREFOX_PREFERENCES = {
    # The unsigned test extension, from the profile's extensions folder.
    "xpinstall.signatures.required": False,
    "extensions.autoDisableScopes": 0,
    "extensions.enabledScopes": 15,
    # Nothing leaves the machine.
    "network.proxy.type": 0,
    "app.update.enabled": False,
    "app.normandy.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.enabled": False,
    "extensions.update.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "network.dns.disableIPv6": True,
}


def prepare_firefox(browser, build_dir, extension, home, profile):
    """Installs the host with scripts/install-host (manifest in ~/.mozilla)
    and puts the extension into the profile; returns Firefox's command."""
    env = dict(os.environ, HOME=home)
    subprocess.run([os.path.join(ARGS.source_dir, "scripts", "install-host"),
                    "--build-dir", build_dir, "--firefox-extension-id", FIREFOX_EXTENSION_ID],
                   env=env, check=True, capture_output=True)
    os.makedirs(os.path.join(profile, "extensions"))
    with open(os.path.join(profile, "user.js"), "w") as f:
        for name, value in FIREFOX_PREFERENCES.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
    xpi = os.path.join(profile, "extensions", FIREFOX_EXTENSION_ID + ".xpi")
    with zipfile.ZipFile(xpi, "w") as archive:
        archive.write(os.path.join(extension, "manifest.firefox.json"), "manifest.json")
        archive.write(os.path.join(extension, "background.js"), "background.js")
        archive.write(os.path.join(extension, "config.json"), "config.json")
    return [browser, "--headless", "--no-remote", "--profile", profile, "about:blank"]


def run_browser_once(kind, browser, host, extension_dir, ext_id, requests, work):
    """Runs the browser until every request has been reported or time is up.

    Returns (outcomes by index, the browser's log text)."""
    profile = os.path.join(work, "profile")
    home = os.path.join(work, "home")
    extension = os.path.join(work, "extension")
    os.makedirs(home)
    fill_stores(home)
    shutil.copytree(extension_dir, extension)

    server = ReportServer()
    log_path = os.path.join(work, "browser.log")
    process = None
    outcomes = {}
    try:
        with open(os.path.join(extension, "config.json"), "w") as f:
            json.dump({"reportUrl": "http://127.0.0.1:%d/report" % server.port,
                       "requests": requests}, f)
        if kind == "firefox":
            command = prepare_firefox(browser, os.path.dirname(os.path.dirname(
                os.path.abspath(host))), extension, home, profile)
        else:
            command = prepare_chromium(browser, host, extension, home, profile, ext_id)
        with open(log_path, "wb") as log:
            process = subprocess.Popen(command, env=browser_environment(home),
                                       stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + ATTEMPT_SECONDS
        while len(outcomes) < len(requests) and time.monotonic() < deadline:
            try:
                body = server.reports.get(timeout=0.2)
            except queue.Empty:
                if process.poll() is not None:
                    break  # the browser ended without reporting
                continue
            outcome = json.loads(body)
            outcomes.setdefault(outcome["index"], outcome)
    finally:
        if process is not None:
            stop_process_group(process)
        server.close()
    with open(log_path, "rb") as f:
        log_text = f.read().decode("utf-8", "replace")
    return outcomes, log_text


class BrowserNativeMessagingTest(unittest.TestCase):

    def test_answers_reach_the_extension_through_the_browser(self):
        browser = find_firefox() if ARGS.browser == "firefox" else find_chromium()
        self.assertIsNotNone(browser, "%s is not installed (scripts/install-deps)" % ARGS.browser)
        with open(os.path.join(ARGS.extension, "manifest.json")) as f:
            ext_id = extension_id(json.load(f))
        all_cases = cases()
        requests = [request for request, _ in all_cases]

        outcomes, log_text = {}, ""
        for attempt in range(1, ATTEMPTS + 1):
            work = tempfile.mkdtemp(prefix="quori-e2e-")
            try:
                outcomes, log_text = run_browser_once(ARGS.browser, browser, ARGS.host,
                                                      ARGS.extension, ext_id, requests, work)
            finally:
                shutil.rmtree(work, ignore_errors=True)
            if len(outcomes) == len(requests):
                break
            sys.stderr.write("attempt %d: %d of %d answers reported; the browser's log ends with:\n%s\n"
                             % (attempt, len(outcomes), len(requests), log_text[-4000:]))

        self.assertEqual(len(outcomes), len(requests),
                         "the extension did not report every answer within %d s" % ATTEMPT_SECONDS)
        # The host's standard error reaches the browser's log: a sanitizer
        # report there is a fault of the host even when its answer arrived.
        host_lines = "\n".join(line for line in log_text.splitlines()
                               if not re.match(r"\[\d+:\d+:", line))
        for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            self.assertNotIn(mark, host_lines)
        for index, (request, check) in enumerate(all_cases):
            with self.subTest(action=request["action"]):
                outcome = outcomes[index]
                self.assertEqual(outcome["request"], request)
                self.assertNotIn("error", outcome,
                                 "native messaging failed: %s" % outcome.get("error"))
                check(outcome["answer"])


def main():
    global ARGS
    become_subreaper()
    parser = argparse.ArgumentParser()
    parser.add_argument("--browser", choices=("chromium", "firefox"), required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--extension", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--certstore", required=True)
    parser.add_argument("--source-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
