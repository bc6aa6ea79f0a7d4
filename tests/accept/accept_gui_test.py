#!/usr/bin/python3
"""The whole system as scripts/run starts it on a display, driven as a person would.

scripts/run-desktop runs its programs from a folder of their own (hard links to the build's), with
a stand-in browser as xdg-open and trayer as the tray. Steps, each with a screenshot:
 1. hvlogin signs in through hvfake's sign-in page; hvdesk opens signed in on its home page;
 2. New Session through the wizard on this PC; `echo hi` typed into the tab answers hi;
 3. the window closed (the session stays), hvdesk of a second profile, signed in with the test
    key, opens the same session as a remote one: on the relay while hvfake passes no offers,
    then direct through the relay banner's Enable Direct and Reconnect Directly;
 4. a file of the session's folder downloaded through the file drawer, its SHA-256 checked;
 5. the host agent's tray menu opened and its About window;
 6. the run started again: signed in from the last run, no sign-in window; then Sign Out in the
    tray and a sign-in again, after which the run goes on with the host agent back.
Before all that, a run whose reflexive-address server dies says so.
The page's test mode only reports where its controls are and what the tabs show; the clicks and
keys are real.

Usage: accept_gui_test.py <source dir> <build dir> <artifact dir>
"""

import hashlib
import json
import os
import re
import shutil
import shlex
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../gui"))
import window_steps  # noqa: E402
from window_steps import MENU_BG, check, tray_icon_centre  # noqa: E402

PROGRAMS = ("hvfake", "hvfake-stun", "hvhostd", "hvsession", "hvsh", "hvlogin", "hvdesk",
            "hvupdate")
TEST_KEY = "ak-test-0123456789"


# Every wait is generous: the window tests share a loaded machine.
LIMIT = 60


def wait_for(pred, what, timeout=LIMIT):
    return window_steps.wait_for(pred, what, timeout)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def x(*argv):
    return subprocess.run(argv, capture_output=True, text=True).stdout.strip()


def split_report(rest):
    """'<subject> <JSON>' as (subject, value); a subject (a selector) may hold blanks."""
    for at in (i for i, c in enumerate(rest) if c == " "):
        try:
            return rest[:at], json.loads(rest[at + 1:])
        except ValueError:
            pass
    raise ValueError("no JSON in " + rest)


class DeskLog:
    """desktop.log from an offset on: the test mode's reports of one window."""

    def __init__(self, path):
        self.path = path
        self.start = os.path.getsize(path) if os.path.exists(path) else 0

    def text(self):
        with open(self.path, "rb") as f:
            f.seek(self.start)
            return f.read().decode(errors="replace")

    def reports(self, kind):
        """(subject, value) of each 'test <kind> <subject> <JSON>' line, oldest first."""
        out = []
        for line in self.text().splitlines():
            at = line.find(" test " + kind + " ")
            if at >= 0:
                out.append(split_report(line[at + len(kind) + 7:]))
        return out

    def where(self, selector):
        """The centre of the selector's control once it has stayed put for 300 ms."""
        seen = {}

        def settled():
            found = [v for s, v in self.reports("where") if s == selector]
            now = found[-1] if found else None
            if now != seen.get("v"):
                seen.update(v=now, at=time.time())
            return now if now and time.time() - seen["at"] > 0.3 else None

        return wait_for(settled, "the page shows " + selector)

    def now(self, selector):
        """The centre of the selector's control as last reported, or None."""
        found = [v for s, v in self.reports("where") if s == selector]
        return found[-1] if found else None

    def tab_now(self, pred):
        """The last reported state of a tab, when `pred` holds for it."""
        last = {}
        for key, t in self.reports("tab"):
            last[key] = t
        return next((t for t in last.values() if pred(t)), None)

    def tab(self, pred, what, timeout=LIMIT):
        return wait_for(lambda: self.tab_now(pred), what, timeout)

    def screens(self):
        return [json.loads(line[line.find(" test screen ") + 13:])
                for line in self.text().splitlines() if " test screen " in line]


class Window:
    def __init__(self, wid):
        self.wid = wid

    def click(self, at):
        x("xdotool", "mousemove", "--window", self.wid, str(at["x"]), str(at["y"]), "click", "1")

    def type(self, text):
        x("xdotool", "windowactivate", "--sync", self.wid)
        x("xdotool", "type", "--delay", "30", text)

    def key(self, *keys):
        x("xdotool", "key", *keys)

    def geometry(self):
        out = x("xdotool", "getwindowgeometry", "--shell", self.wid)
        g = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def shot(self, path):
        screenshot(path, self.geometry())


def screen_pixbuf():
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()
    return Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())


def screenshot(path, area=None):
    # What the page has drawn reaches the screen some frames later (about half a second under
    # Xvfb), and nothing reports when: the shot waits a second for it.
    time.sleep(1)
    pb = screen_pixbuf()
    if area:
        left, top, w, h = area
        left, top = max(left, 0), max(top, 0)
        pb = pb.new_subpixbuf(left, top, min(w, pb.get_width() - left),
                              min(h, pb.get_height() - top))
    pb.savev(path, "png", [], [])


def pixel(px, py):
    pb = screen_pixbuf()
    data, stride, n = pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()
    return tuple(data[py * stride + px * n + i] for i in range(3))


def window_of(exe):
    """The shown 'Harvelin' window of the program started from `exe`, or None."""
    for wid in x("xdotool", "search", "--onlyvisible", "--name", "^Harvelin$").split():
        pid = x("xdotool", "getwindowpid", wid)
        try:
            if pid and os.readlink("/proc/%s/exe" % pid) == exe:
                return Window(wid)
        except OSError:
            pass
    return None


class Run:
    """scripts/run-desktop on a folder of its own, and what it starts."""

    def __init__(self, src, build, root):
        self.root = root
        self.bin = os.path.join(root, "bin")
        for sub in ("bin", "path", "home", "run", "downloads"):
            os.makedirs(os.path.join(root, sub), 0o700)
        for p in PROGRAMS:
            os.link(os.path.join(build, "bin", p), os.path.join(self.bin, p))
        os.symlink(os.path.join(src, "signin/gui/fake-browser"),
                   os.path.join(root, "path/xdg-open"))
        self.browser_log = os.path.join(root, "browser.log")
        self.env = dict(os.environ, HOME=os.path.join(root, "home"),
                        XDG_CONFIG_HOME=os.path.join(root, "home/.config"),
                        XDG_RUNTIME_DIR=os.path.join(root, "run"),
                        PATH=os.path.join(root, "path") + ":" + os.environ["PATH"],
                        HV_BROWSER_LOG=self.browser_log)
        self.procs = []
        self.out = open(os.path.join(root, "run-desktop.out"), "w+")
        self.script = os.path.join(src, "scripts/run-desktop")

    def start(self, page_test, *args):
        env = dict(self.env, HVDESK_PAGE_TEST=json.dumps(page_test), HV_FAKE_ADMIN="1")
        self.desk_log = DeskLog(os.path.join(self.bin, "desktop.log"))
        self.out.seek(0)
        self.out.truncate()
        self.proc = subprocess.Popen([self.script, self.root, *args], env=env,
                                     stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT,
                                     cwd=self.env["HOME"], start_new_session=True)

    def fake(self, route, body=None):
        """A POST to one of hvfake's admin routes."""
        url = re.search(r"sign-in site (\S+),", self.printed()).group(1) + route
        req = urllib.request.Request(url, json.dumps(body or {}).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            check(r.status == 200, "hvfake takes " + route)

    def hosts(self):
        """The account's hosts as hvfake (the last one started) lists them."""
        url = re.findall(r"sign-in site (\S+),", self.printed())[-1] + "/hosts"
        req = urllib.request.Request(url, headers={"Authorization": "Bearer " + TEST_KEY})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.load(r)["hosts"]

    def printed(self):
        return read(self.out.name)

    def answers(self):
        """Whether the run's control service answers (a refusal is an answer)."""
        url = re.search(r"sign-in site (\S+),", self.printed()).group(1) + "/hosts"
        try:
            urllib.request.urlopen(url, timeout=10).close()
        except urllib.error.HTTPError:
            pass
        except OSError:
            return False
        return True

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def exe(self, name):
        return os.path.join(self.bin, name)

    def logs(self):
        parts = [("run-desktop", self.printed()), ("browser", read(self.browser_log))]
        for name in ("desktop.log", "host.log", "sessiond.log"):
            parts.append((name, read(os.path.join(self.bin, name))[-6000:]))
        parts.append(("hvfake.log", read(os.path.join(self.root, "run-desktop/hvfake.log"))[-4000:]))
        return "\n".join("==== %s\n%s" % p for p in parts)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        self.stop_run()
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()

    def stop_run(self):
        """Ends the run as Ctrl+C does, and whatever it left running from its folder."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
        # Whatever still runs from the run's folder (a session daemon left behind).
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.path.dirname(os.readlink("/proc/%s/exe" % pid)) == self.bin:
                    os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


# The controls each window's test mode reports, by what they are to the test.
FIRST = {
    "new session": ".new-session",
    "host: next": '.wizard[data-step="host"] .btn.primary',
    "shell tile": '.wiz-tile[data-type="shell"]',
    "shell picked": '.wiz-tile.selected[data-type="shell"]',
    "type: next": '.wizard[data-step="type"] .btn.primary',
    "tool: next": '.wizard[data-step="tool"] .btn.primary',
    "folder": '.wizard[data-step="dir"] input',
    "details: next": '.wizard[data-step="details"] .btn.primary',
    "create": '.wizard[data-step="proxy"] .btn.primary',
    "close": ".win-btn.close",
}
SECOND = {
    "banner action": ".relay-banner .banner-btn",
    "reconnect directly": ".dialog:has(.direct-status) .btn.primary",
    "account": ".account-btn",
    "files": '.drawer-item[data-entry="files"]',
    "data.bin": '.files-row[data-name="data.bin"]',
    "download": ".dialog-backdrop .dialog-buttons .btn.primary",
    "close files": ".files-close",
    "close": ".win-btn.close",
}


def browser_sign_in(run, shot):
    """Sign In in hvlogin's window, through the stand-in browser and hvfake's sign-in page."""
    login = wait_for(lambda: window_of(run.exe("hvlogin")), "hvlogin's window")
    # Drawn: the Sign In button's green shows where it sits.
    green = lambda r, g, b: g > 60 and g > r and g > 2 * b
    wait_for(lambda: green(*pixel(login.geometry()[0] + 320, login.geometry()[1] + 300)),
             "hvlogin's page drawn")
    login.shot(shot)
    opened = read(run.browser_log).count("open ")
    callbacks = read(run.browser_log).count("callback 200 Signed in")

    # Sign In, until the browser was sent to the site (a click before the page listens is lost).
    def sign_in_clicked():
        login.click({"x": 320, "y": 300})
        return window_steps.poll(lambda: read(run.browser_log).count("open ") > opened, 2)

    wait_for(sign_in_clicked, "the browser opens the sign-in page", 30)
    wait_for(lambda: read(run.browser_log).count("callback 200 Signed in") > callbacks,
             "the callback")


def sign_in(run, shots):
    browser_sign_in(run, os.path.join(shots, "1-signin.png"))
    check(True, "hvlogin signs in through the fake browser and hvfake's sign-in page")
    desk = wait_for(lambda: window_of(run.exe("hvdesk")), "hvdesk's window")
    run.desk_log.where(".new-session")
    wait_for(lambda: re.search(r"listHosts -> 1 hosts", run.desk_log.text()), "the host listed")
    desk.shot(os.path.join(shots, "1-home-signed-in.png"))
    check(read(os.path.join(run.root, "run-desktop/config/harvelin/auth-key.txt")).strip() ==
          TEST_KEY, "hvdesk opens signed in as the test account, with this PC on its home page")
    return desk


def new_session(run, desk, folder, shots):
    log = run.desk_log
    at = lambda name: log.where(FIRST[name])
    for name in ("new session", "host: next", "shell tile"):
        desk.click(at(name))
    at("shell picked")
    desk.click(at("type: next"))
    desk.click(at("tool: next"))
    desk.click(at("folder"))
    desk.key("ctrl+a")
    desk.type(folder)
    desk.key("Return")
    desk.click(at("details: next"))
    create = at("create")
    desk.shot(os.path.join(shots, "2-wizard-last-step.png"))
    desk.click(create)
    tab = log.tab(lambda t: t["kind"] == "local" and t["attached"], "the local tab attached")
    check(True, "the wizard opens a local session on this PC: " + tab["sid"])
    type_and_see(desk, log, "hi")
    desk.shot(os.path.join(shots, "2-local-session-echo.png"))
    check(True, "echo hi typed into the tab answers hi")
    return tab["sid"]


def close_window(desk, log):
    pid = x("xdotool", "getwindowpid", desk.wid)
    desk.click(log.where(FIRST["close"]))
    gone = lambda: not os.path.exists("/proc/%s/stat" % pid) or read(
        "/proc/%s/stat" % pid).split(") ")[1].startswith("Z")
    wait_for(gone, "the window's program ends", 30)


def second_profile(run):
    """hvdesk of another profile signed in with the run's key, against the run's services, from
    what the run writes for scripts/run --second-profile."""
    services = os.path.join(run.root, "run-desktop/services.env")
    wait_for(lambda: os.path.exists(services), "run-desktop's services")
    env = dict(shlex.split(line)[0].split("=", 1) for line in read(services).splitlines())
    cfg = os.path.join(run.root, "profile2")
    os.makedirs(os.path.join(cfg, "harvelin"), 0o700)
    key = os.path.join(cfg, "harvelin/auth-key.txt")
    with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(env.pop("HV_RUN_KEY") + "\n")
    return dict(run.env, XDG_CONFIG_HOME=cfg, **env)


def type_and_see(desk, log, word):
    desk.click({"x": 550, "y": 400})
    desk.type("echo " + word)
    desk.key("Return")
    wait_for(lambda: any(word in s[-4:] for s in log.screens()), word + " in the tab", 30)


def remote_session(run, sid, shots):
    card = '.card.session[data-sid="%s"]' % sid
    env = second_profile(run)
    log = DeskLog(os.path.join(run.bin, "desktop.log"))
    env["HVDESK_PAGE_TEST"] = json.dumps({"watch": {"where": [card, *SECOND.values()]}})
    # The host has told the service its direct UDP port and found it reachable (a heartbeat may
    # list the port before its reachability is known); the service answers no offer, so the
    # direct round fails.
    wait_for(lambda: run.hosts()[0].get("directPublic") == "direct",
             "the host's direct port listed as reachable")
    run.fake("/__fake/script", {"route": "POST /signal/connect", "status": 503})
    run.spawn([run.exe("hvdesk")], env=env, cwd=os.path.join(run.root, "downloads"))
    desk = wait_for(lambda: window_of(run.exe("hvdesk")), "the second profile's window")
    open_card = log.where(card)
    desk.shot(os.path.join(shots, "3-second-profile-home.png"))
    desk.click(open_card)
    remote = lambda t: t["kind"] == "remote" and t["sid"] == sid and t["status"] == "connected"
    tab = log.tab(remote, "the remote tab connected")
    check(not tab["direct"], "the second profile opens the session as a remote one; while the "
          "control service passes no offers, on the relay")
    tab = log.tab(lambda t: remote(t) and "Open UDP port" in t["banner"], "the relay banner")
    check(True, "its banner says so: " + tab["banner"])
    type_and_see(desk, log, "relayed")
    desk.shot(os.path.join(shots, "3-remote-on-relay.png"))
    check("hi" in sum(log.screens(), []), "on the relay it shows the session's output and answers")
    # The host's open UDP port is known: the banner offers Enable Direct, whose dialog checks
    # the port and offers Reconnect Directly, which the control service now serves.
    desk.click(log.where(SECOND["banner action"]))
    reconnect = log.where(SECOND["reconnect directly"])
    desk.shot(os.path.join(shots, "3-direct-setup.png"))
    check(True, "Enable Direct finds the host's UDP port reachable and offers Reconnect Directly")
    run.fake("/__fake/reset")
    desk.click(reconnect)
    direct = lambda t: remote(t) and t["direct"]
    log.tab(direct, "the remote tab direct")
    type_and_see(desk, log, "direct")
    desk.shot(os.path.join(shots, "3-remote-direct.png"))
    check(True, "Reconnect Directly moves it to a direct link, which answers")
    return desk, log


def download(run, desk, log, data, shots):
    at = lambda name: log.where(SECOND[name])
    desk.click(at("account"))
    desk.click(at("files"))
    row = at("data.bin")
    desk.shot(os.path.join(shots, "4-file-drawer.png"))
    desk.click(row)
    desk.click(at("download"))
    save = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", "Save File"),
                    "the save dialog").split()[0]
    x("xdotool", "windowactivate", "--sync", save)
    x("xdotool", "key", "ctrl+a")
    x("xdotool", "type", "--delay", "30", "saved.bin")
    x("xdotool", "key", "Return")
    saved = os.path.join(run.root, "downloads/saved.bin")
    want = hashlib.sha256(data).hexdigest()
    got = lambda: os.path.exists(saved) and hashlib.sha256(open(saved, "rb").read()).hexdigest()
    wait_for(lambda: got() == want and not window_of_name("Save File"), "the download", 60)
    desk.shot(os.path.join(shots, "4-downloaded.png"))
    check(True, "data.bin downloaded through the file drawer, SHA-256 " + want[:16] + "...")
    # The drawer covers the window's buttons: it is closed first.
    desk.click(at("close files"))
    wait_for(lambda: log.now(SECOND["close files"]) is None, "the drawer closes")


def window_of_name(name):
    return x("xdotool", "search", "--onlyvisible", "--name", name)


def tray_menu(run, shots):
    wait_for(lambda: "tray: icon in the XEmbed tray" in read(os.path.join(run.bin, "host.log")),
             "the host agent's icon in trayer")
    tx, ty = wait_for(lambda: tray_icon_centre(x), "the icon's window")
    # The menu opens at the pointer, or left of it at the screen's right edge.
    width = int(x("xdotool", "getdisplaygeometry").split()[0])
    mx = tx + 30 if tx + 200 < width else tx - 30
    shown = lambda: pixel(mx, ty + 45) == MENU_BG

    # A right click, again while no menu shows (what the screen showed then is kept): once in
    # some twenty runs the first showed none.
    clicks = []

    def right_clicked():
        clicks.append(1)
        x("xdotool", "mousemove", str(tx), str(ty), "click", "3")
        if window_steps.poll(shown, 3):
            return True
        screenshot(os.path.join(shots, "5-tray-click-%d-no-menu.png" % len(clicks)))
        return False

    try:
        wait_for(right_clicked, "the tray menu", 30)
    finally:
        screenshot(os.path.join(shots, "5-tray-menu.png"))
    check(True, "a right click on the host agent's icon opens its menu (clicks: %d)" % len(clicks))
    x("xdotool", "key", "Escape")
    wait_for(lambda: not shown(), "Esc closes the menu")
    return right_clicked, mx, ty


# Where the signed-in menu's items are below its top: header 56, 11, Open Client 30, 11,
# Sessions 30, 11, About 30, Options 30, 11, Sign Out 30.
ABOUT_Y, SIGN_OUT_Y = 149, 220


def choose(open_menu, mx, ty, top):
    wait_for(open_menu, "the tray menu", 30)
    x("xdotool", "mousemove", str(mx), str(ty + top + 15))
    wait_for(lambda: pixel(mx, ty + top + 15) == (0, 120, 215), "the item highlighted")
    x("xdotool", "click", "1")


def about_window(run, open_menu, mx, ty, shots):
    choose(open_menu, mx, ty, ABOUT_Y)
    about = wait_for(lambda: window_of(run.exe("hvupdate")), "the about window")
    about.shot(os.path.join(shots, "5-about.png"))
    check(True, "About in the tray menu opens the about window")
    x("xdotool", "windowactivate", "--sync", about.wid, "key", "alt+F4")
    wait_for(lambda: not window_of(run.exe("hvupdate")), "the about window closes")


def sign_out_and_in(run, open_menu, mx, ty, shots):
    host_log = os.path.join(run.bin, "host.log")
    joined = read(host_log).count("controld: registered as")
    choose(open_menu, mx, ty, SIGN_OUT_Y)
    ask = wait_for(lambda: window_of(run.exe("hvlogin")), "the sign-out question")
    red = lambda r, g, b: r > 200 and g < 100 and b < 100
    left, top = ask.geometry()[:2]
    at = wait_for(lambda: next((y for y in range(200, 420, 4) if red(*pixel(left + 320, top + y))),
                               None), "the Sign Out button drawn")
    ask.shot(os.path.join(shots, "5-sign-out.png"))
    # The page can be drawn before its buttons answer: clicked until the question goes.
    wait_for(lambda: ask.click({"x": 320, "y": at + 10}) or window_steps.poll(
        lambda: not window_of(run.exe("hvlogin")), 2), "the sign-out question answered", 20)
    said = wait_for(lambda: re.search(r"run: signed out.*", run.printed()), "the run's word")
    check(run.answers(), "Sign Out in the tray: the run says so (%s) and its services stay up" %
          said.group(0))
    browser_sign_in(run, os.path.join(shots, "5-sign-in-again.png"))
    wait_for(lambda: read(host_log).count("controld: registered as") > joined,
             "the host agent joins again", 30)
    wait_for(lambda: tray_icon_centre(x), "its icon again")
    check(run.proc.poll() is None and "ended" not in run.printed(),
          "signing in again starts the host agent again, and the run goes on")


def started_signed_in(run, shots):
    """The run started again keeps the sign-in of the last one."""
    run.stop_run()
    run.start({"watch": {"where": list(FIRST.values())}})
    desk = wait_for(lambda: window_of(run.exe("hvdesk")), "hvdesk's window")
    run.desk_log.where(FIRST["new session"])
    desk.shot(os.path.join(shots, "6-started-again.png"))
    check("signed in as the test account since an earlier run" in run.printed() and
          not window_of(run.exe("hvlogin")), "the next run starts signed in, without the sign-in "
          "window")


def stun_failure(src, build, root):
    """A run whose reflexive-address server dies at once says why it stops."""
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir)
    os.link(os.path.join(build, "bin", "hvfake"), os.path.join(bin_dir, "hvfake"))
    stub = os.path.join(bin_dir, "hvfake-stun")
    with open(stub, "w") as f:
        f.write("#!/bin/sh\nkill -9 $$\n")
    os.chmod(stub, 0o755)
    env = dict(os.environ, XDG_RUNTIME_DIR=root, HOME=root)
    r = subprocess.run([os.path.join(src, "scripts/run-desktop"), root, "--no-browser"], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    check(r.returncode == 1 and "the reflexive-address server hvfake-stun did not start: it was "
          "killed by signal 9" in r.stderr, "a reflexive-address server that dies is named with "
          "its cause: " + r.stderr.strip().splitlines()[-1])


def main():
    src, build, shots = sys.argv[1:4]
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    root = os.path.join(build, "tests", "accept-run")
    for folder in (root, os.path.join(build, "tests", "accept-stun")):
        shutil.rmtree(folder, ignore_errors=True)
    run = Run(src, build, root)
    folder = os.path.join(run.env["HOME"], "projects/demo")
    os.makedirs(folder)
    data = os.urandom(700000)
    with open(os.path.join(folder, "data.bin"), "wb") as f:
        f.write(data)
    stun_failure(src, build, os.path.join(build, "tests", "accept-stun"))
    ok = False
    try:
        run.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                   "--width", "64", "--heighttype", "pixel", "--height", "32"], env=run.env)
        run.start({"watch": {"where": list(FIRST.values())}})
        desk = sign_in(run, shots)
        sid = new_session(run, desk, folder, shots)
        close_window(desk, run.desk_log)
        desk, log = remote_session(run, sid, shots)
        download(run, desk, log, data, shots)
        close_window(desk, log)
        open_menu, mx, ty = tray_menu(run, shots)
        about_window(run, open_menu, mx, ty, shots)
        started_signed_in(run, shots)
        open_menu, mx, ty = tray_menu(run, shots)
        sign_out_and_in(run, open_menu, mx, ty, shots)
        ok = True
    finally:
        if not ok:
            print(run.logs(), flush=True)
        run.stop()
    print("PASS")


def isolated():
    """As root, the run goes into a network namespace of its own (loopback only, with a session
    bus of its own, as the outer bus's socket is not reachable from there), so that the fixed ports
    of the session daemon and the host agent need not be free on this machine. The display is
    still reached through its socket file."""
    if os.geteuid() != 0 or os.environ.get("HV_ACCEPT_ISOLATED") == "1":
        return False
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        return False
    env = dict(os.environ, HV_ACCEPT_ISOLATED="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    inner = 'ip link set lo up && exec dbus-run-session -- "$@"'
    code = subprocess.call(["unshare", "-n", "sh", "-c", inner, "sh", sys.executable,
                            os.path.abspath(sys.argv[0])] + sys.argv[1:], env=env)
    sys.exit(code)


if __name__ == "__main__":
    if not isolated():
        main()
