"""The program as a screen reader meets it: a virtual display, a session bus
with the accessibility bus on it, the demo panel and the program in a HOME of
its own. Keys go in through xdotool; what is focused comes out of AT-SPI."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

DEMO_PORT = 18080  # the build's panel address: the program knows no other
WINDOW_TITLE = "Orba加速"


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_for(what, check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class Session:
    def __init__(self, bin_dir):
        self.bin_dir = bin_dir
        self.home = tempfile.mkdtemp(prefix="vexil-a11y-")
        self.procs = []
        self.env = dict(os.environ)
        self.dbus_pid = None

    def _spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdout=kw.pop("stdout", subprocess.DEVNULL),
                             stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.procs.append(p)
        return p

    def start(self, extra_env=None):
        if port_open(DEMO_PORT):
            raise AssertionError("something already listens on the demo panel's port")
        self._spawn([os.path.join(self.bin_dir, "panel-sim"), "--port", str(DEMO_PORT)])
        wait_for("the demo panel", lambda: port_open(DEMO_PORT), 30)

        # The display number Xvfb itself found free, handed back on a pipe.
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1000x24", "-nolisten", "tcp"],
                    pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

        out = subprocess.run(["dbus-launch", "--sh-syntax", "--exit-with-x11"], env=self.env, check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("DBUS_SESSION_BUS_ADDRESS="):
                self.env["DBUS_SESSION_BUS_ADDRESS"] = line.split("=", 1)[1].rstrip(";").strip("'")
            if line.startswith("DBUS_SESSION_BUS_PID="):
                self.dbus_pid = int(line.split("=", 1)[1].rstrip(";"))
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]

        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_CURRENT_DESKTOP": "",
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "NO_AT_BRIDGE": "0",
        })
        self.env.pop("XDG_RUNTIME_DIR", None)
        if extra_env:
            self.env.update(extra_env)
        log = open(os.path.join(self.home, "vexil.log"), "w")
        self.app = self._spawn([os.path.join(self.bin_dir, "vexil")], stdout=log, stderr=subprocess.STDOUT)
        self.window = wait_for("the window", self._find_window, 60)
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], env=self.env, check=False)
        subprocess.run(["xdotool", "mousemove", "--window", self.window, "380", "10"], env=self.env, check=False)

        import pyatspi  # after the bus address is known
        self.pyatspi = pyatspi
        self.app_acc = wait_for("the program on the accessibility bus", self._find_app, 60)

    def _find_window(self):
        r = subprocess.run(["xdotool", "search", "--name", WINDOW_TITLE], env=self.env,
                           capture_output=True, text=True)
        ids = r.stdout.split()
        return ids[0] if ids else None

    def _find_app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() == self.app.pid:
                    return a
            except Exception:
                continue
        return None

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "60"] + list(keys), env=self.env, check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", text], env=self.env, check=True)

    def screenshot(self, path):
        subprocess.run(["import", "-window", self.window, path], env=self.env, check=True)

    def log_text(self):
        with open(os.path.join(self.home, "vexil.log"), errors="replace") as f:
            return f.read()

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.dbus_pid:
            try:
                os.kill(self.dbus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.home, ignore_errors=True)


def role_of(acc):
    return acc.getRoleName()


def walk(acc, depth=0):
    """Every object under acc that assistive technology can reach."""
    yield acc
    if depth > 60:
        return
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def describe(acc):
    return (role_of(acc), acc.name)


def actions(acc):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]
