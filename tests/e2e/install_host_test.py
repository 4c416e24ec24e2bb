#!/usr/bin/env python3
"""scripts/install-host into a temporary HOME and prefix: the installed host,
the browsers' manifests naming it, and the ids it refuses.

Usage: install_host_test.py --source-dir DIR --build-dir DIR
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HOST_NAME = "br.com.quori.signerhost"
CHROME_IDS = ["kefjmnkjlmbgkcmnacciljglgacfefcp", "abcdefghijklmnopabcdefghijklmnop"]
FIREFOX_IDS = ["signer@quori.com.br", "{8f0e4c62-1f7a-4b4e-9d3e-2a6f1c0b5e7d}"]
GET_VERSION = b'{"action":"getVersion"}'
VERSION_ANSWER = b'{"result":"1.0.6.1"}\n'

ARGS = None


def framed(data):
    return struct.pack("<I", len(data)) + data


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


def snapshot(folder):
    """Every file under folder with its bytes."""
    contents = {}
    for name in files_under(folder):
        with open(os.path.join(folder, name), "rb") as f:
            contents[name] = f.read()
    return contents


class InstallHostTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quori-install-")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def install(self, *args, env=None):
        environment = dict(os.environ)
        environment["HOME"] = self.home
        environment.pop("XDG_CONFIG_HOME", None)
        environment.update(env or {})
        return subprocess.run(
            [os.path.join(ARGS.source_dir, "scripts", "install-host"),
             "--build-dir", ARGS.build_dir] + list(args),
            env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=120)

    def assertInstalled(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))

    def read_manifest(self, path):
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))

    def assertManifest(self, path, host, key, callers):
        manifest = self.read_manifest(path)
        self.assertEqual(manifest, {"name": HOST_NAME, "description": "Quori Signer Host",
                                    "path": host, "type": "stdio", key: callers})

    def assertAnswersGetVersion(self, host, arguments):
        result = subprocess.run([host] + arguments, input=framed(GET_VERSION),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(result.stdout, framed(VERSION_ANSWER))

    def test_default_prefix_registers_the_installed_host_with_every_browser(self):
        args = []
        for id in CHROME_IDS:
            args += ["--chrome-extension-id", id]
        for id in FIREFOX_IDS:
            args += ["--firefox-extension-id", id]
        self.assertInstalled(self.install(*args))

        host_dir = os.path.join(os.path.realpath(self.home), ".local", "lib", "quori-signer")
        host = os.path.join(host_dir, "QuoriSignerHost")
        self.assertTrue(os.access(host, os.X_OK), host)
        self.assertTrue(os.path.isfile(os.path.join(host_dir, "libQuoriSignerHostUI.so")))

        origins = ["chrome-extension://%s/" % id for id in CHROME_IDS]
        manifests = {
            ".config/chromium/NativeMessagingHosts": ("allowed_origins", origins),
            ".config/google-chrome/NativeMessagingHosts": ("allowed_origins", origins),
            ".mozilla/native-messaging-hosts": ("allowed_extensions", FIREFOX_IDS),
        }
        for folder, (key, callers) in manifests.items():
            with self.subTest(folder=folder):
                self.assertManifest(os.path.join(self.home, folder, HOST_NAME + ".json"),
                                    host, key, callers)

        # Started as the browsers start it: Chromium passes the caller's
        # origin, Firefox the manifest's path and the extension id.
        self.assertAnswersGetVersion(host, [origins[0]])
        self.assertAnswersGetVersion(
            host, [os.path.join(self.home, ".mozilla/native-messaging-hosts", HOST_NAME + ".json"),
                   FIREFOX_IDS[0]])

        # Running it again leaves exactly the same files behind.
        before = snapshot(self.home)
        self.assertInstalled(self.install(*args))
        after = snapshot(self.home)
        self.assertEqual(sorted(after), sorted(before))
        self.assertEqual(after, before)

    def test_given_prefix_and_config_home_are_honoured(self):
        # A prefix needing JSON escapes and a relative spelling; only a Chrome
        # id, so no Firefox manifest.
        prefix = os.path.join(self.work, 'opt "quori" signer')
        config_home = os.path.join(self.work, "config")
        relative = os.path.relpath(prefix)
        self.assertInstalled(self.install("--prefix", relative,
                                          "--chrome-extension-id", CHROME_IDS[0],
                                          env={"XDG_CONFIG_HOME": config_home}))

        host = os.path.join(os.path.realpath(prefix), "lib", "quori-signer", "QuoriSignerHost")
        for browser in ("chromium", "google-chrome"):
            with self.subTest(browser=browser):
                self.assertManifest(
                    os.path.join(config_home, browser, "NativeMessagingHosts", HOST_NAME + ".json"),
                    host, "allowed_origins", ["chrome-extension://%s/" % CHROME_IDS[0]])
        self.assertEqual(files_under(self.home), [])
        self.assertAnswersGetVersion(host, ["chrome-extension://%s/" % CHROME_IDS[0]])

    def test_refuses_what_is_not_an_extension_id_and_writes_nothing(self):
        bad = [
            ["--chrome-extension-id", CHROME_IDS[0].upper()],
            ["--chrome-extension-id", CHROME_IDS[0][:31]],
            ["--chrome-extension-id", CHROME_IDS[0] + "a"],
            ["--chrome-extension-id", "q" + CHROME_IDS[0][1:]],
            ["--chrome-extension-id", CHROME_IDS[0][:31] + '"'],
            ["--chrome-extension-id", CHROME_IDS[0] + "\n"],
            ["--chrome-extension-id", ""],
            ["--firefox-extension-id", 'signer"@quori.com.br'],
            ["--firefox-extension-id", "signer@quori.com.br/../x"],
            ["--firefox-extension-id", "signer @quori.com.br"],
            ["--firefox-extension-id", "no-at-sign"],
            ["--firefox-extension-id", "{not-a-guid}"],
            ["--firefox-extension-id", "a@" + "b" * 300],
            # One bad id among good ones spoils the whole install.
            ["--chrome-extension-id", CHROME_IDS[0], "--firefox-extension-id", "x\\@y"],
            # No caller named at all.
            [],
            # Prefixes CMake's install would misread.
            ["--prefix", os.path.join(self.work, "a;b"), "--chrome-extension-id", CHROME_IDS[0]],
            ["--prefix", os.path.join(self.work, "a\\b"), "--chrome-extension-id", CHROME_IDS[0]],
            ["--prefix", os.path.join(self.work, "a\nb"), "--chrome-extension-id", CHROME_IDS[0]],
        ]
        for args in bad:
            with self.subTest(args=args):
                result = self.install(*args)
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr, "a refusal says why")
                self.assertEqual(files_under(self.home), [])
                self.assertEqual(sorted(os.listdir(self.work)), ["home"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
