#!/usr/bin/env python3
"""A real browser as the host's client.

Headless Chromium loads our test extension (tests/e2e/extension), whose
service worker sends requests to the host through native messaging and POSTs
each outcome to a small HTTP server of this test on 127.0.0.1. The host is
registered through a user-level manifest in the fresh profile's
NativeMessagingHosts folder, as an installed host would be.

Usage: chromium_client_test.py --host BUILT_HOST --extension EXTENSION_DIR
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

HOST_NAME = "br.com.quori.signerhost"
ATTEMPT_SECONDS = 60
ATTEMPTS = 2  # one retry when Chromium itself never gets as far as answering

# Each case: the request the extension sends and the answer it must receive.
CASES = [
    ({"action": "getVersion"}, {"result": "1.0.6.1"}),
    # Case matters: a near-miss name is an unknown action, answered as an error.
    ({"action": "GetVersion"}, {"error": "A\u00e7\u00e3o desconhecida: GetVersion"}),
]

ARGS = None


def extension_id(manifest):
    """The id Chromium gives an extension whose manifest carries "key"."""
    digest = hashlib.sha256(base64.b64decode(manifest["key"])).hexdigest()[:32]
    return "".join(chr(ord("a") + int(d, 16)) for d in digest)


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


def run_browser_once(chromium, host, extension_dir, ext_id, requests, work):
    """Runs Chromium until every request has been reported or time is up.

    Returns (outcomes by index, Chromium's log text)."""
    profile = os.path.join(work, "profile")
    home = os.path.join(work, "home")
    extension = os.path.join(work, "extension")
    os.makedirs(os.path.join(profile, "NativeMessagingHosts"))
    os.makedirs(home)
    shutil.copytree(extension_dir, extension)

    manifest = {
        "name": HOST_NAME,
        "description": "Quori Signer Host",
        "path": os.path.abspath(host),
        "type": "stdio",
        "allowed_origins": ["chrome-extension://%s/" % ext_id],
    }
    with open(os.path.join(profile, "NativeMessagingHosts", HOST_NAME + ".json"), "w") as f:
        json.dump(manifest, f)

    server = ReportServer()
    log_path = os.path.join(work, "chromium.log")
    process = None
    outcomes = {}
    try:
        with open(os.path.join(extension, "config.json"), "w") as f:
            json.dump({"reportUrl": "http://127.0.0.1:%d/report" % server.port,
                       "requests": requests}, f)
        env = dict(os.environ)
        env.update({"HOME": home,
                    "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share")})
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        command = [
            chromium,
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
        with open(log_path, "wb") as log:
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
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


class ChromiumNativeMessagingTest(unittest.TestCase):

    def test_answers_reach_the_extension_through_the_browser(self):
        chromium = find_chromium()
        self.assertIsNotNone(chromium, "chromium is not installed (scripts/install-deps)")
        with open(os.path.join(ARGS.extension, "manifest.json")) as f:
            ext_id = extension_id(json.load(f))
        requests = [request for request, _ in CASES]

        outcomes, log_text = {}, ""
        for attempt in range(1, ATTEMPTS + 1):
            work = tempfile.mkdtemp(prefix="quori-e2e-")
            try:
                outcomes, log_text = run_browser_once(chromium, ARGS.host, ARGS.extension,
                                                      ext_id, requests, work)
            finally:
                shutil.rmtree(work, ignore_errors=True)
            if len(outcomes) == len(requests):
                break
            sys.stderr.write("attempt %d: %d of %d answers reported; Chromium's log ends with:\n%s\n"
                             % (attempt, len(outcomes), len(requests), log_text[-4000:]))

        self.assertEqual(len(outcomes), len(requests),
                         "the extension did not report every answer within %d s" % ATTEMPT_SECONDS)
        # The host's standard error reaches Chromium's log: a sanitizer
        # report there is a fault of the host even when its answer arrived.
        host_lines = "\n".join(line for line in log_text.splitlines()
                               if not re.match(r"\[\d+:\d+:", line))
        for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            self.assertNotIn(mark, host_lines)
        for index, (request, expected) in enumerate(CASES):
            with self.subTest(request=request):
                outcome = outcomes[index]
                self.assertEqual(outcome["request"], request)
                self.assertNotIn("error", outcome,
                                 "native messaging failed: %s" % outcome.get("error"))
                self.assertEqual(outcome["answer"], expected)


def main():
    global ARGS
    become_subreaper()
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--extension", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
