"""A home folder of its own for one test case, and the built host run in it:
HOME and XDG_CONFIG_HOME point there, a script answers its dialogs
(QUORI_DIALOG_SCRIPT, one JSON line per dialog) and every dialog call is
recorded (QUORI_DIALOG_RECORD)."""

import json
import os
import shutil
import struct
import subprocess
import tempfile

# Long enough for a slow machine, far shorter than a run that waits for ever.
ANSWER_SECONDS = 120


def start_host(command, request, env, cwd):
    """command (the host, or a wrapper running it) started on request (a JSON
    value), framed and sent whole; host_output() reads what it answers."""
    payload = json.dumps(request).encode()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env, cwd=cwd)
    process.stdin.write(struct.pack("<I", len(payload)) + payload)
    process.stdin.close()
    process.stdin = None  # all sent: communicate() in host_output() sends nothing
    return process


def host_output(process, seconds):
    """What a started host wrote and its exit status; a host that does not
    end and close its output within seconds is killed and fails the case."""
    try:
        out, _ = process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        # Not read further: whatever the host started may hold its output.
        process.kill()
        process.wait()
        raise AssertionError("no answer within %d s" % seconds)
    finally:
        process.stdout.close()
    return out, process.returncode


def dialog_script(dialogs):
    """The text of a dialog script answering the dialogs in order: one JSON
    line each."""
    return "".join(json.dumps(line) + "\n" for line in dialogs)


def host_environment(home, script, record):
    """The host's environment: HOME at home, XDG_CONFIG_HOME at its .config,
    its dialogs answered by the script file and recorded into record, the
    sanitizers' options passed on."""
    return {"PATH": "/usr/bin:/bin", "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"), "QUORI_DIALOG_SCRIPT": script,
            "QUORI_DIALOG_RECORD": record,
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""),
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "")}


def framed_answer(out):
    """The JSON value of a host's framed answer; None when out is no whole
    frame."""
    if len(out) < 4 or struct.unpack("<I", out[:4])[0] != len(out) - 4:
        return None
    return json.loads(out[4:])


class PrivateHome:

    def __init__(self, host, prefix):
        self.host = host
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.runs = 0

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def file(self, *relative):
        return os.path.join(self.path, *relative)

    def start(self, request, dialogs=(), wrapper=()):
        """The host started on request (a JSON value), run through the
        command wrapper when given; finish() reads its answer."""
        self.runs += 1
        script = self.file("dialogs-%d" % self.runs)
        with open(script, "w") as f:
            f.write(dialog_script(dialogs))
        env = host_environment(self.path, script, self.file("record-%d" % self.runs))
        return start_host(list(wrapper) + [self.host, "chrome-extension://quori/"], request,
                          env, self.path)

    @staticmethod
    def finish(process):
        """The answer of a started host (a JSON value, None when it gave none)
        and its exit status; a host that does not end and close its output
        within ANSWER_SECONDS is killed and fails the case."""
        out, status = host_output(process, ANSWER_SECONDS)
        return framed_answer(out), status

    @staticmethod
    def answer(process):
        """The framed answer of a started host; fails the case without one."""
        answer, _ = PrivateHome.finish(process)
        if answer is None:
            raise AssertionError("no framed answer")
        return answer

    def run(self, request, dialogs=(), wrapper=()):
        """finish() of the host started on request."""
        return self.finish(self.start(request, dialogs, wrapper))

    def ask(self, request, dialogs=(), wrapper=()):
        """The host's answer to request; None when it gave none."""
        answer, _ = self.run(request, dialogs, wrapper)
        return answer

    def dialog_calls(self):
        """The dialog calls the last run made, in order, as recorded."""
        record = self.file("record-%d" % self.runs)
        if not os.path.exists(record):
            return []
        with open(record) as f:
            return [json.loads(line) for line in f if line.strip()]

    def dialogs_called(self):
        """The dialog functions the last run called, in order."""
        return [call["function"] for call in self.dialog_calls()]
