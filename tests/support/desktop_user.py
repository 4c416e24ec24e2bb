"""The built host run as a browser runs it: as the desktop user, an ordinary
user whom the file system refuses what it refuses any user, in a home folder
of mode 0700 under a folder that can be passed but not read (a shared or
hardened /home).

A layout of its own for one case, in a new temporary folder (the top):

  top/          passed, not read: 0711 and root's, or 0311 and the user's
  top/host/     copies of the host and its dialog library, which the user
                can run wherever the build tree lies
  top/run/      the user's: dialog scripts and records, the files a case
                hands the host
  top/ana/      the home folder, 0700
  top/shared/   passed, not read, as the top: folders of the user's outside
                the home (a desktop, XDG_CONFIG_HOME)

The user: uid and gid 65534 when this process is root (setpriv drops to
them), else this process's own user, for whom a folder of mode 0311 is one
it can pass but not read.

The same layout as a reference (reference=True): this process's own user
(root in CI) and every folder readable, so what a case leaves as the user
can be held against what it leaves where every permission check passes.
"""

import os
import shutil
import stat
import tempfile

from private_home import PrivateHome, dialog_script, host_environment, start_host

# The ordinary user root drops to.
NOBODY = 65534

HOME = "ana"
SHARED = "shared"


def running_as_root():
    return os.geteuid() == 0


class DesktopUser:

    def __init__(self, host, prefix, reference=False):
        self.reference = reference
        self.top = tempfile.mkdtemp(prefix=prefix)
        self.runs = 0
        self.home = self.file(HOME)
        self.run_folder = self.file("run")
        host_folder = self.file("host")
        os.mkdir(host_folder, 0o755)
        os.chmod(host_folder, 0o755)
        for name in (os.path.basename(host), "libQuoriSignerHostUI.so"):
            shutil.copy2(os.path.join(os.path.dirname(host), name), host_folder)
        self.host = os.path.join(host_folder, os.path.basename(host))
        self.user_folder("run")
        self.user_folder(HOME)
        os.mkdir(self.file(SHARED))
        for folder in (self.top, self.file(SHARED)):
            os.chmod(folder, self.passable_mode())

    # ---- the layout

    def passable_mode(self):
        """The mode of the folders the user passes: not readable by it, but
        for the reference."""
        if self.reference:
            return 0o700
        return 0o711 if self.drops_to_nobody() else 0o311

    def drops_to_nobody(self):
        return not self.reference and running_as_root()

    def uid(self):
        """The user id the host runs as."""
        return NOBODY if self.drops_to_nobody() else os.getuid()

    def file(self, *relative):
        return os.path.join(self.top, *relative)

    def own(self, path):
        """Gives path to the user (when root drops to nobody)."""
        if self.drops_to_nobody():
            os.lchown(path, NOBODY, NOBODY)

    def user_folder(self, relative):
        """A folder of the user's, mode 0700, made with its missing parents
        (each the user's, 0700); its path."""
        path = self.file(relative)
        parent = os.path.dirname(path)
        if not os.path.isdir(parent):
            self.user_folder(os.path.relpath(parent, self.top))
        os.mkdir(path, 0o700)
        os.chmod(path, 0o700)
        self.own(path)
        return path

    def user_file(self, relative, content, mode=0o600):
        """A file of the user's with content (text or bytes); its path."""
        path = self.file(relative)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        os.chmod(path, mode)
        self.own(path)
        return path

    def handed(self, source):
        """A copy of the file source that the host, as the user, can read (in
        run/); its path."""
        with open(source, "rb") as f:
            return self.user_file(os.path.join("run", os.path.basename(source)), f.read())

    def remove(self):
        self.make_passable_readable()
        shutil.rmtree(self.top, ignore_errors=True)

    def make_passable_readable(self):
        for folder in (self.top, self.file(SHARED)):
            if os.path.isdir(folder):
                os.chmod(folder, 0o700)

    def tree(self):
        """What the home and the folders outside it hold: (path relative to
        the top, the file's type and permissions as ls shows them), folders
        included, sorted."""
        # A user other than root lists the folders it can only pass once
        # they are readable again.
        self.make_passable_readable()
        try:
            found = []
            for start in (self.home, self.file(SHARED)):
                for folder, folders, files in os.walk(start):
                    for name in folders + files:
                        path = os.path.join(folder, name)
                        found.append((os.path.relpath(path, self.top),
                                      stat.filemode(os.lstat(path).st_mode)))
            return sorted(found)
        finally:
            for folder in (self.top, self.file(SHARED)):
                os.chmod(folder, self.passable_mode())

    def owners(self):
        """The owners (uid) of everything under the home."""
        owners = {os.lstat(self.home).st_uid}
        for folder, folders, files in os.walk(self.home):
            owners.update(os.lstat(os.path.join(folder, n)).st_uid for n in folders + files)
        return owners

    # ---- the host

    def command(self, wrapper=()):
        """The command that runs the host as the user, through wrapper (a
        tracer, say) when given: the wrapper runs as this process's user."""
        drop = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]
        return (list(wrapper) + (drop if self.drops_to_nobody() else [])
                + [self.host, "chrome-extension://quori/"])

    def start(self, request, dialogs=(), wrapper=(), environment=None):
        """The host started as the user on request (a JSON value), its dialogs
        answered by the lines dialogs; environment adds to or replaces the
        variables set here (HOME, XDG_CONFIG_HOME as ~/.config, the dialog
        script and record), and unsets those it maps to None."""
        self.runs += 1
        script = self.user_file(os.path.join("run", "dialogs-%d" % self.runs),
                                dialog_script(dialogs))
        env = host_environment(self.home, script, self.file("run", "record-%d" % self.runs))
        env.update(environment or {})
        env = {name: value for name, value in env.items() if value is not None}
        return start_host(self.command(wrapper), request, env, self.home)

    def ask(self, request, dialogs=(), wrapper=(), environment=None):
        """The host's answer to request; fails the case without a framed
        answer within the harness's time (PrivateHome.answer)."""
        return PrivateHome.answer(self.start(request, dialogs, wrapper, environment))
