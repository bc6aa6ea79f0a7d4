#!/usr/bin/python3
"""hvhostd's tray on a display and a session bus of its own, driven as a user would.

XEmbed: trayer holds the icon; a double click on it starts a stand-in hvdesk beside hvhostd
(and opens no menu), a right click opens the owner-drawn menu, Esc closes it, Exit asks the
question whose default answer (Return) is No, and which leaves the menu working while it is up.
StatusNotifierItem: a fake StatusNotifierWatcher on the bus; the icon registers with it, two
Activate calls are a double click, ContextMenu opens the menu; when the watcher goes away the icon
moves to the XEmbed tray.
Signed in to hvfake: the first join turns start on boot on, the menu shows the account header
with its green dot, and the Options dialog keeps a long computer name when saved as shown, refuses
it edited (its error box leaves the menu and the other dialogs working) and renames the host.

Usage: tray_gui_test.py <bin dir> [<artifact dir>]; screenshots land in the artifact folder.
With --watcher <record file>: the fake watcher alone.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/gui"))
from window_steps import MENU_BG, check, geometry, poll, tray_icon_centre, wait_for  # noqa: E402


def run_watcher(record):
    """A StatusNotifierWatcher as desktop panels serve it: items register by bus name or path."""
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    iface = "org.kde.StatusNotifierWatcher"

    class Watcher(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, "/StatusNotifierWatcher")
            self.items = []

        @dbus.service.method(iface, in_signature="s", out_signature="", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            item = sender + service if service.startswith("/") else service
            self.items.append(item)
            with open(record, "a") as f:
                f.write(item + "\n")
            self.StatusNotifierItemRegistered(item)

        @dbus.service.method(iface, in_signature="s", out_signature="")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(iface, signature="s")
        def StatusNotifierItemRegistered(self, item):
            pass

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
        def Get(self, interface, prop):
            return self.GetAll(interface)[prop]

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                    "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}

    watcher = Watcher()
    name = dbus.service.BusName(iface, bus)
    with open(record, "a") as f:
        f.write("ready\n")
    GLib.MainLoop().run()
    del watcher, name


class Display:
    """Xvfb and a session bus, both ours."""

    def __init__(self, root):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24",
                                      "-nolisten", "tcp"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()
        r, w = os.pipe()
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address=%d" % w], pass_fds=(w,),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.bus_address = f.readline().strip()
        self.env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "DISPLAY": self.display,
                    "DBUS_SESSION_BUS_ADDRESS": self.bus_address, "HOME": root}
        self.procs = []
        self.hosts = []  # stopped at close, the daemons they started too, if a step failed

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def x(self, *argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              check=True).stdout

    def pixel(self, x, y):
        return self.screenshot()[1](x, y)

    def screenshot(self, path=None):
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        # Each shot reads the screen from the server as it is now.
        if not hasattr(self, "gdk"):
            self.gdk = Gdk.Display.open(self.display)
        root = self.gdk.get_default_screen().get_root_window()
        pb = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
        if path:
            pb.savev(path, "png", [], [])
        data, stride, n = pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()
        return pb, lambda x, y: tuple(data[y * stride + x * n + i] for i in range(3))

    def close(self):
        for host in self.hosts:
            try:
                host.stop()
            except (OSError, ValueError, subprocess.TimeoutExpired):
                pass
        for p in self.procs + [self.bus, self.xvfb]:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


LOGIN_STUB = """#!/usr/bin/python3
import os, sys, urllib.request
with open(%r, "a") as f:
    f.write(" ".join(["hvlogin"] + sys.argv[1:]) + "\\n")
if sys.argv[1:] == ["-logout"]:
    os.remove(os.path.join(os.environ["XDG_CONFIG_HOME"], "harvelin", "auth-key.txt"))
    req = urllib.request.Request("http://%%s/recheck-auth" %% os.environ["HARVELIN_CONTROL_ADDR"],
                                 data=b"", headers={"Authorization":
                                                    "Bearer " + os.environ["HARVELIN_TOKEN"]})
    try:
        urllib.request.urlopen(req, timeout=3).close()
    except OSError:
        pass
"""


class Host:
    def __init__(self, d, bin_dir, root, name, controld="", extra_env=None, host_name="pc"):
        self.root = os.path.join(root, name)
        for sub in ("bin", "home", "cfg", "run"):
            os.makedirs(os.path.join(self.root, sub), 0o700)
        for prog in ("hvhostd", "hvsession"):
            shutil.copy2(os.path.join(bin_dir, prog), os.path.join(self.root, "bin", prog))
        self.calls = os.path.join(self.root, "bin", "hvdesk.calls")
        stub = os.path.join(self.root, "bin", "hvdesk")
        with open(stub, "w") as f:
            f.write('#!/bin/sh\necho "hvdesk$*" >> "%s"\n' % self.calls)
        os.chmod(stub, 0o755)
        # The sign-in window as the host agent uses it: -logout removes the key and asks the host
        # agent to re-check it, as the real one does; every start is recorded.
        self.login_calls = os.path.join(self.root, "bin", "hvlogin.calls")
        stub = os.path.join(self.root, "bin", "hvlogin")
        with open(stub, "w") as f:
            f.write(LOGIN_STUB % self.login_calls)
        os.chmod(stub, 0o755)
        self.token = "tok-" + os.urandom(8).hex()
        env = dict(d.env, HOME=os.path.join(self.root, "home"),
                   XDG_CONFIG_HOME=os.path.join(self.root, "cfg"),
                   XDG_RUNTIME_DIR=os.path.join(self.root, "run"),
                   HARVELIN_TOKEN=self.token, **(extra_env or {}))
        self.daemon_port = free_port()
        self.proc = subprocess.Popen(
            [os.path.join(self.root, "bin", "hvhostd"), "-controld", controld, "-sessiond",
             "127.0.0.1:%d" % self.daemon_port, "-addr", "127.0.0.1:0", "-name", host_name],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        d.hosts.append(self)

    def daemon(self, request):
        """One request to the session daemon; its reply line (an attachment's frames follow it,
        maybe in the same read)."""
        import json
        import socket
        with socket.create_connection(("127.0.0.1", self.daemon_port), 5) as c:
            c.sendall((json.dumps(dict(request, token=self.token)) + "\n").encode())
            data = b""
            while b"\n" not in data:
                chunk = c.recv(4096)
                if not chunk:
                    break
                data += chunk
            return json.loads(data.split(b"\n", 1)[0])

    def save_key(self):
        """An account key, as a sign-in leaves it."""
        folder = os.path.join(self.root, "cfg", "harvelin")
        os.makedirs(folder, 0o700, exist_ok=True)
        with open(os.open(os.path.join(folder, "auth-key.txt"), os.O_WRONLY | os.O_CREAT, 0o600),
                  "w") as f:
            f.write("ak-somebody\n")

    def login_starts(self):
        return lines_of(self.login_calls)

    def sessions(self):
        return [x["id"] for x in self.daemon({"op": "list"}).get("sessions") or []]

    def log(self):
        try:
            with open(os.path.join(self.root, "bin", "host.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def client_starts(self):
        return lines_of(self.calls)

    def stop(self):
        """Ends the host agent, then the session daemon it started, which outlives it by design."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(20)
        try:
            self.daemon({"op": "shutdown"})
        except OSError:
            pass  # it never started


def lines_of(path):
    """The lines of a stand-in's record of its starts; none before the first."""
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def menu_shown(d, x, y):
    # The menu's top-left corner is at the pointer; its background shows inside.
    return d.pixel(x + 30, y + 45) == MENU_BG


def until_it_shows(d, x, y, clicks, shows, what):
    """Clicks at the icon until `shows` holds within 5 s of a try, four tries at most. On a loaded
    machine a right click now and then shows no menu, and the two clicks of a double click can
    reach the icon too far apart (then a menu opens): past the single-click delay, Esc closes
    what showed before the next try."""
    for _ in range(4):
        d.x("xdotool", "mousemove", str(x), str(y), "click", *clicks)
        if poll(shows, 5):
            return
        time.sleep(0.8)
        d.x("xdotool", "key", "Escape")
        poll(lambda: not menu_shown(d, x, y), 2)
    raise AssertionError("timed out: " + what)


def right_click_menu(d, x, y, what):
    until_it_shows(d, x, y, ["3"], lambda: menu_shown(d, x, y), what)


def windows_named(d, name):
    """The shown windows of that title wider than the tray's own."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                         env=d.env, capture_output=True, text=True).stdout.split()
    shown = []
    for w in out:
        # A window that closed since the search has no information left: not shown.
        info = subprocess.run(["xwininfo", "-id", w], env=d.env, capture_output=True,
                              text=True).stdout
        if "Map State: IsViewable" in info and int(re.search(r"Width: (\d+)", info).group(1)) > 100:
            shown.append(w)
    return shown


def window_named(d, name):
    """A shown window of that title wider than the tray's own, or None."""
    shown = windows_named(d, name)
    return shown[0] if shown else None


def question_box(d):
    return window_named(d, "Harvelin")


def xembed_phase(d, bin_dir, root, shots):
    tray = d.start(["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                    "--width", "64", "--heighttype", "pixel", "--height", "32", "--SetDockType",
                    "false", "--SetPartialStrut", "false"])
    host = Host(d, bin_dir, root, "xembed")
    wait_for(lambda: "tray: icon in the XEmbed tray" in host.log(), "the icon is in the XEmbed tray")
    x, y = wait_for(lambda: tray_icon_centre(d.x), "the icon's window")
    check(True, "hvhostd's icon shows in trayer at %d,%d" % (x, y))

    # Local mode, nobody signed in: Open Client says what local mode offers instead of starting a
    # desktop client that could only ask for a sign-in.
    double = ["--repeat", "2", "--delay", "80", "1"]
    until_it_shows(d, x, y, double, lambda: question_box(d), "the local-mode note")
    d.screenshot(os.path.join(shots, "tray-local-mode-note.png"))
    check(not host.client_starts(), "in local mode without an account a double click says so")
    d.x("xdotool", "windowfocus", "--sync", question_box(d), "key", "Return")
    wait_for(lambda: not question_box(d), "the note closes")
    host.save_key()
    until_it_shows(d, x, y, double, host.client_starts, "the desktop client starts")
    check(host.client_starts() == ["hvdesk"], "with an account a double click starts hvdesk "
          "without arguments")
    # Past the single-click delay: the double click opened no menu.
    time.sleep(0.8)
    check(not menu_shown(d, x, y), "and no menu")

    right_click_menu(d, x, y, "the menu opens on a right click")
    d.screenshot(os.path.join(shots, "tray-xembed-menu.png"))
    check(True, "a right click opens the menu")
    d.x("xdotool", "key", "Escape")
    wait_for(lambda: not menu_shown(d, x, y), "Esc closes the menu")
    check(True, "Esc closes it")

    # Sessions (Open Client 30, separator 11, then Sessions): the dialog lists the daemon's session;
    # Terminate asks first, and Yes ends it.
    wait_for(lambda: "sessiond is up" in host.log(), "the daemon is up")
    reply = host.daemon({"op": "attach", "shell": "sh"})
    check(reply.get("ok") and len(host.sessions()) == 1, "a session runs in the daemon")
    right_click_menu(d, x, y, "the menu opens with the session counted")
    d.screenshot(os.path.join(shots, "tray-menu-one-session.png"))
    d.x("xdotool", "mousemove", str(x + 40), str(y + 41 + 15), "click", "1")
    dialog = wait_for(lambda: window_named(d, "Sessions"), "the sessions dialog")
    d.screenshot(os.path.join(shots, "tray-sessions-dialog.png"))
    d.x("xdotool", "windowfocus", "--sync", dialog, "key", "Return")
    ask = wait_for(lambda: window_named(d, "Terminate session"), "the terminate question")
    gx, gy, gw, gh = geometry(d.x, ask)
    d.x("xdotool", "mousemove", str(gx + gw * 3 // 4), str(gy + gh - 18), "click", "1")
    wait_for(lambda: not host.sessions(), "Yes ends the session")
    check(not window_named(d, "Sessions"), "Terminate with Yes ends the session and the dialog")

    # Exit: Open Client 30, separator 11, Sessions 30, separator 11, About 30, separator 11, Exit.
    right_click_menu(d, x, y, "the menu opens again")
    d.x("xdotool", "mousemove", str(x + 40), str(y + 123 + 15), "click", "1")
    box = wait_for(lambda: question_box(d), "the exit question")
    d.screenshot(os.path.join(shots, "tray-exit-question.png"))
    # The question blocks nothing: while it is up the icon opens the menu and Open Client (at the
    # top) works.
    right_click_menu(d, x, y, "the menu opens while the exit question is up")
    d.x("xdotool", "mousemove", str(x + 40), str(y + 15))
    wait_for(lambda: d.pixel(x + 10, y + 15) == (0, 120, 215), "Open Client highlighted")
    d.screenshot(os.path.join(shots, "tray-menu-beside-exit-question.png"))
    d.x("xdotool", "click", "1")
    wait_for(lambda: len(host.client_starts()) == 2, "Open Client starts the desktop client")
    check(question_box(d), "while the exit question is up, the menu opens and Open Client works")
    d.x("xdotool", "windowfocus", "--sync", box, "key", "Return")
    wait_for(lambda: not question_box(d), "Return answers the question")
    check(host.proc.poll() is None, "Return on the exit question answers No: the host runs on")
    host.stop()
    tray.terminate()
    tray.wait(5)


def sni_phase(d, bin_dir, root, shots):
    import dbus
    record = os.path.join(root, "watcher.txt")
    watcher = d.start([sys.executable, os.path.abspath(__file__), "--watcher", record])
    read = lambda: open(record).read().split() if os.path.exists(record) else []
    wait_for(lambda: "ready" in read(), "the fake watcher is on the bus")
    host = Host(d, bin_dir, root, "sni")
    host.save_key()
    m = wait_for(lambda: re.search(r"registered with the StatusNotifierWatcher as (\S+)",
                                   host.log()), "the icon registers")
    name = m.group(1)
    check(name in read(), "the icon registered with the watcher as " + name)
    check("XEmbed" not in host.log(), "and no XEmbed icon shows")

    bus = dbus.bus.BusConnection(d.bus_address)
    item = dbus.Interface(bus.get_object(name, "/StatusNotifierItem"), "org.kde.StatusNotifierItem")
    props = dbus.Interface(bus.get_object(name, "/StatusNotifierItem"), dbus.PROPERTIES_IFACE)
    check(props.Get("org.kde.StatusNotifierItem", "Title") == "Harvelin", "its title")
    pixmaps = props.Get("org.kde.StatusNotifierItem", "IconPixmap")
    check(len(pixmaps) == 1 and len(pixmaps[0][2]) == pixmaps[0][0] * pixmaps[0][1] * 4,
          "its ARGB pixmap")
    item.Activate(0, 0)
    item.Activate(0, 0)
    wait_for(lambda: host.client_starts(), "two Activate calls start the desktop client")
    check(host.client_starts() == ["hvdesk"], "two Activate calls are a double click")

    item.ContextMenu(100, 100)
    wait_for(lambda: menu_shown(d, 100, 100), "ContextMenu opens the menu at its point")
    d.screenshot(os.path.join(shots, "tray-sni-menu.png"))
    check(True, "ContextMenu(100, 100) opens the menu there")
    d.x("xdotool", "key", "Escape")
    wait_for(lambda: not menu_shown(d, 100, 100), "Esc closes it")

    tray = d.start(["trayer", "--edge", "top", "--align", "left", "--SetDockType", "false"])
    watcher.terminate()
    watcher.wait(5)
    wait_for(lambda: "went away; using the XEmbed tray" in host.log(), "the watcher goes away")
    wait_for(lambda: "tray: icon in the XEmbed tray" in host.log(), "the icon moves to trayer")
    check(host.proc.poll() is None, "a watcher that goes away moves the icon to the XEmbed tray")
    host.stop()
    tray.terminate()


def hosts_at(url, key):
    """The account's hosts as the control service lists them."""
    import json
    import urllib.request
    req = urllib.request.Request(url + "/hosts", headers={"Authorization": "Bearer " + key})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.load(r)["hosts"]


def open_options(d, x, y):
    """Options from the signed-in menu: header 56, 11, Open Client 30, 11, Sessions 30, 11,
    About 30, then Options."""
    right_click_menu(d, x, y, "the menu opens")
    d.x("xdotool", "mousemove", str(x + 40), str(y + 179 + 15))
    wait_for(lambda: d.pixel(x + 10, y + 179 + 15) == (0, 120, 215), "Options highlighted")
    d.x("xdotool", "click", "1")


def account_phase(d, bin_dir, root, shots):
    """Signed in to hvfake: the account header, Options renames the host, start on boot is on."""
    fake = subprocess.Popen([os.path.join(bin_dir, "hvfake")], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        url = fake.stdout.readline().split()[1]
        key = None
        while key is None:
            m = re.search(r" key (\S+)", fake.stdout.readline())
            key = m and m.group(1)
        tray = d.start(["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                        "--width", "64", "--heighttype", "pixel", "--height", "32",
                        "--SetDockType", "false", "--SetPartialStrut", "false"])
        # A computer's name longer than a new name may be, as Linux host names often are.
        long_name = "workstation-lab-0042"
        host = Host(d, bin_dir, root, "account", controld=url,
                    extra_env={"HARVELIN_AUTH_KEY": key, "HARVELIN_NO_P2P": "1",
                               "HARVELIN_CONTROL_ADDR": "127.0.0.1:%d" % free_port()},
                    host_name=long_name)
        wait_for(lambda: "controld: registered as" in host.log(), "the host joins hvfake")
        x, y = wait_for(lambda: tray_icon_centre(d.x), "the icon")
        entry = os.path.join(host.root, "cfg", "autostart", "harvelin.desktop")
        check(os.path.exists(entry) and os.path.exists(
            os.path.join(host.root, "cfg", "harvelin", "autostart-init.txt")),
              "the first join turns start on boot on and writes the marker")

        # Online: the header (56) with the green dot at (42, 41), then the items.
        green = lambda: d.pixel(x + 42, y + 41) == (58, 208, 74)
        # The header is green only once the agent is online.
        until_it_shows(d, x, y, ["3"], lambda: menu_shown(d, x, y) and green(),
                       "the menu with the online header")
        # Options: header 56, separator 11, Open Client 30, 11, Sessions 30, 11, About 30.
        d.x("xdotool", "mousemove", str(x + 40), str(y + 179 + 15))
        wait_for(lambda: d.pixel(x + 10, y + 179 + 15) == (0, 120, 215), "Options highlighted")
        d.screenshot(os.path.join(shots, "tray-account-menu.png"))
        check(True, "the signed-in menu: account header with the green dot, Options highlighted")
        d.x("xdotool", "click", "1")
        dialog = wait_for(lambda: window_named(d, "Options…"), "the Options dialog")
        d.screenshot(os.path.join(shots, "tray-options-dialog.png"))
        # Saved as it opened, the long name is no change.
        d.x("xdotool", "windowfocus", "--sync", dialog, "key", "Return")
        wait_for(lambda: not window_named(d, "Options…"), "the dialog closes after Save")
        name_file = os.path.join(host.root, "cfg", "harvelin", "host-name.txt")
        listed = hosts_at(url, key)
        check(not os.path.exists(name_file) and [h["name"] for h in listed] == [long_name],
              "Save with the name as shown keeps the host's whole name: " + listed[0]["name"])

        # A long name edited is refused in a box owned by the dialog; while it is up the menu and
        # its other dialogs work.
        open_options(d, x, y)
        dialog = wait_for(lambda: window_named(d, "Options…"), "the Options dialog again")
        d.x("xdotool", "windowfocus", "--sync", dialog, "key", "End", "BackSpace", "Return")
        error = wait_for(lambda: [w for w in windows_named(d, "Options…") if w != dialog],
                         "the error box")[0]
        d.screenshot(os.path.join(shots, "tray-options-error.png"))
        right_click_menu(d, x, y, "the menu opens while the Options error is up")
        d.x("xdotool", "mousemove", str(x + 40), str(y + 108 + 15))
        wait_for(lambda: d.pixel(x + 10, y + 108 + 15) == (0, 120, 215), "Sessions highlighted")
        d.x("xdotool", "click", "1")
        sessions = wait_for(lambda: window_named(d, "Sessions"), "the sessions box")
        d.screenshot(os.path.join(shots, "tray-sessions-beside-options-error.png"))
        check(error in windows_named(d, "Options…"),
              "while the Options error is up, the menu opens and Sessions shows its box")
        d.x("xdotool", "windowfocus", "--sync", sessions, "key", "Return")
        wait_for(lambda: not window_named(d, "Sessions"), "the sessions box closes")
        d.x("xdotool", "windowfocus", "--sync", error, "key", "Return")
        wait_for(lambda: not window_named(d, "Options…"), "the dialog closes after its error")
        check(not os.path.exists(name_file), "the refused name is not saved")

        open_options(d, x, y)
        dialog = wait_for(lambda: window_named(d, "Options…"), "the Options dialog once more")
        d.x("xdotool", "windowfocus", "--sync", dialog, "key", "ctrl+a")
        d.x("xdotool", "type", "--delay", "10", "  laptop  ")
        d.x("xdotool", "key", "Return")
        wait_for(lambda: os.path.exists(name_file) and open(name_file).read() == "laptop",
                 "the new name is saved")
        wait_for(lambda: not window_named(d, "Options…"), "the dialog closes after Save")
        check(True, "Options renames the host at hvfake and saves the trimmed name")

        # Sign Out: the sign-out window removes the key and has the host agent check it; the
        # tray's sign-out then hands over to the sign-in window and the host agent ends.
        right_click_menu(d, x, y, "the menu for Sign Out")
        # Options 30, separator 11, then Sign Out.
        d.x("xdotool", "mousemove", str(x + 40), str(y + 220 + 15))
        wait_for(lambda: d.pixel(x + 10, y + 220 + 15) == (0, 120, 215), "Sign Out highlighted")
        d.x("xdotool", "click", "1")
        wait_for(lambda: host.proc.poll() is not None, "the host agent ends after its sign-out")
        # The sign-in window records its start once it runs.
        poll(lambda: len(host.login_starts()) > 1, 5)
        self_exe = os.path.join(host.root, "bin", "hvhostd")
        check(host.proc.returncode == 0 and host.login_starts() ==
              ["hvlogin -logout", "hvlogin -caller " + self_exe],
              "Sign Out in the tray signs out, then starts the sign-in window: %s" %
              host.login_starts())
        host.stop()
        tray.terminate()
    finally:
        fake.terminate()
        fake.wait(5)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--watcher":
        run_watcher(sys.argv[2])
        return
    bin_dir = sys.argv[1]
    root = tempfile.mkdtemp(prefix="hv-tray-gui-")
    shots = sys.argv[2] if len(sys.argv) > 2 else root
    os.makedirs(shots, exist_ok=True)
    d = Display(root)
    try:
        xembed_phase(d, bin_dir, root, shots)
        sni_phase(d, bin_dir, root, shots)
        account_phase(d, bin_dir, root, shots)
    finally:
        d.close()
    shutil.rmtree(root, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
