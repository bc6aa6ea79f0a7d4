#!/usr/bin/python3
"""The terminal of hvdesk's window as a person types into it every day, on the whole system as
scripts/run starts it (scripts/run-desktop --no-browser), with real clicks and keys. Each step
ends with a command typed into the shell whose effect is read from outside (a file it writes,
`stty size`, the clipboard, the window's geometry):
 1. a session made through the wizard with a name; the window's buttons, the account and file
    drawers closed by a click outside and by Escape, the window minimised and shown again: what
    is typed next reaches the shell;
 2. the key bar turned on and off again resizes the session; its Enter is one Enter;
 3. Ctrl+Shift+V, Shift+Insert and the right click paste, Ctrl+V reaches the program, Ctrl+Shift+C
    and Ctrl+C with a selection copy (the latter without interrupting the shell);
 4. the window's edges and corners resize it, never below its minimum, and the session follows;
 5. after terminal queries, the session opened again in a new window and from a second profile:
    its replay types nothing into the shell;
 6. scripts/run stopped and started again: the session keeps its name.

Usage: terminal_gui_test.py <source dir> <build dir> <artifact dir>
"""

import json
import os
import re
import shutil
import sys
import time

import accept_gui_test as accept
from accept_gui_test import DeskLog, read, wait_for, window_of, x
from window_steps import check, poll

NAME = "mywork"
TERMINAL = {"x": 300, "y": 300}  # a point of the terminal, left of any drawer
WHERE = {
    **{k: accept.FIRST[k] for k in ("new session", "host: next", "shell tile", "shell picked",
                                    "type: next", "tool: next", "folder", "details: next",
                                    "create", "close")},
    "name": '.wizard[data-step="details"] input',
    "minimise": ".win-buttons .win-btn:nth-child(1)",
    "maximise": ".win-buttons .win-btn:nth-child(2)",
    "account": ".account-btn",
    "settings": '.drawer-item[data-entry="settings"]',
    "commands": '.drawer-item[data-entry="commands"]',
    "files": '.drawer-item[data-entry="files"]',
    "close files": ".files-close",
    "key bar": ".keybar",
    "key bar switch": '.chub-card[data-group="default"] .chub-switch',
    "enter chip": '.keybar-chip[title="Enter"]',
    "card": ".card.session",
}


class Term:
    """The window's terminal, typed into; files it writes land in `out`."""

    def __init__(self, desk, log, out):
        self.desk, self.log, self.out = desk, log, out

    def at(self, name):
        return self.log.where(WHERE[name])

    def click(self, name):
        self.desk.click(self.at(name))

    def gone(self, name):
        wait_for(lambda: self.log.now(WHERE[name]) is None, name + " gone")

    def enter(self, command):
        self.desk.type(command)
        self.desk.key("Return")

    def writes(self, name, command, want, what):
        """Types `command > OUT/name` and checks the file then holds `want`."""
        path = os.path.join(self.out, name)
        if os.path.exists(path):
            os.remove(path)
        self.enter("%s > %s" % (command, path))
        got = poll(lambda: read(path) == want + "\n", 20)
        check(got, "%s: the shell wrote %r (holds %r)" % (what, want, read(path)))

    def typed(self, text):
        """Waits until the line being typed ends with `text`: keys and clicks reach the page in
        queues of their own, so a click right after typing can overtake keys on their way."""
        def line():
            lines = [l for l in (self.log.screens() or [[]])[-1] if l.strip()]
            return lines[-1].rstrip() if lines else ""
        wait_for(lambda: line().endswith(text.rstrip()), repr(text) + " typed", 20)

    def shows(self, text):
        wait_for(lambda: any(text in line for line in (self.log.screens() or [[]])[-1]),
                 text + " on the screen", 20)

    def size(self, name):
        path = os.path.join(self.out, name)
        self.enter("stty size > " + path)
        text = wait_for(lambda: read(path).strip(), "stty size into " + name, 20)
        rows, cols = map(int, text.split())
        return rows, cols


def own_profile(run):
    """The profile of run-desktop's own hvdesk, against the services it started last."""
    services = r"sign-in site (\S+), relay (\S+), reflexive servers (\S+) (\S+) "
    site = re.findall(services, run.printed())[-1]
    relay_host = re.sub(r"^\w+://", "", site[1])
    return dict(run.env, XDG_CONFIG_HOME=os.path.join(run.root, "run-desktop/config"),
                HARVELIN_CONTROLD_URL=site[0], HARVELIN_SITE_URL=site[0],
                HARVELIN_REFLEXIVE1=site[2], HARVELIN_REFLEXIVE2=site[3],
                HARVELIN_RELAY_HOST=re.split(r"[:/]", relay_host)[0],
                HVDESK_PAGE_TEST=json.dumps({"watch": {"where": list(WHERE.values())}}))


def new_named_session(run, desk, folder, shots):
    log = run.desk_log
    t = Term(desk, log, "")
    for name in ("new session", "host: next", "shell tile"):
        t.click(name)
    t.at("shell picked")
    t.click("type: next")
    t.click("tool: next")
    t.click("folder")
    desk.key("ctrl+a")
    desk.type(folder)
    desk.key("Return")
    t.click("name")
    desk.key("ctrl+a")
    desk.type(NAME)
    t.click("details: next")
    t.click("create")
    tab = log.tab(lambda t: t["kind"] == "local" and t["attached"], "the local tab attached")
    wait_for(lambda: any(s and s[-1].rstrip().endswith(("$", "#")) for s in log.screens()),
             "the shell's prompt", 30)
    desk.shot(os.path.join(shots, "1-named-session.png"))
    check(tab["title"] == NAME, "the wizard opens a local session named " + NAME)
    return tab["sid"]


def focus_steps(run, t, shots):
    desk = t.desk
    g = desk.geometry()
    t.click("maximise")
    wait_for(lambda: desk.geometry()[2] > g[2], "the window maximised")
    t.writes("max", "echo max", "max", "typed after Maximize")
    t.click("maximise")
    wait_for(lambda: desk.geometry()[2:] == g[2:], "the window restored")
    t.writes("restored", "echo restored", "restored", "typed after Restore")
    # A storm of the window's buttons while a command is typed.
    for part in ("echo st", "or", "m"):
        desk.type(part)
        for _ in range(2):
            desk.click(t.at("maximise"))
    t.writes("storm", "", "storm", "typed between clicks on Maximize and Restore")
    for drawer, entry in (("account", "settings"), ("files", "close files")):
        for way in ("a click outside", "Escape"):
            t.click("account")
            if drawer == "files":
                t.click("files")
            t.at(entry)
            if way == "Escape":
                desk.key("Escape")
            else:
                desk.click(TERMINAL)
            t.gone(entry)
            word = drawer + "-" + way.split()[-1].lower()
            t.writes(word, "echo " + word, word, "typed after the %s drawer closed by %s" %
                     (drawer, way))
    desk.shot(os.path.join(shots, "1-after-drawers.png"))
    t.click("minimise")
    wait_for(lambda: window_of(run.exe("hvdesk")) is None, "the window minimised")
    second = run.spawn([run.exe("hvdesk")], env=own_profile(run), cwd=run.env["HOME"])
    check(second.wait(30) == 0, "a second start hands over to the window")
    wait_for(lambda: window_of(run.exe("hvdesk")), "the window shown again")
    t.writes("shown", "echo shown again", "shown again", "typed after the window was shown again")


def key_bar_steps(t, shots):
    desk = t.desk
    off = t.size("size-off")

    def toggle():
        t.click("account")
        t.click("commands")
        t.click("key bar switch")
        desk.key("Escape")
        t.gone("key bar switch")

    toggle()  # a fresh profile shows no key bar
    t.at("key bar")
    on = t.size("size-on")
    desk.shot(os.path.join(shots, "2-key-bar-on.png"))
    check(on[0] < off[0] and on[1] == off[1],
          "the key bar turned on takes the session's last rows: %s -> %s" % (off, on))
    toggle()
    t.gone("key bar")
    again = t.size("size-off-again")
    check(again == off, "turned off again, the session has them back: %s" % (again,))
    # Turned on, off and on again while output floods.
    t.enter("seq 1 300000")
    for _ in range(3):
        toggle()
    t.at("key bar")
    t.shows("300000")
    flooded = t.size("size-after-flood")
    check(flooded == on, "toggled while output floods, the session has the bar's size: %s" %
          (flooded,))
    path = os.path.join(t.out, "enter")
    t.enter("sh -c 'read a; read b; echo \"$a/$b\" > %s'" % path)
    desk.type("one")
    t.click("enter chip")
    desk.type("two")
    desk.key("Return")
    got = poll(lambda: read(path), 20)
    desk.shot(os.path.join(shots, "2-enter-chip.png"))
    check(got == "one/two\n", "the key bar's Enter is one Enter (the two reads: %r)" % got)


def clipboard(run, text):
    """Offers `text` on the clipboard from xclip, once it holds it."""
    path = os.path.join(run.root, "clip.txt")
    with open(path, "w") as f:
        f.write(text)
    run.spawn(["xclip", "-quiet", "-selection", "clipboard", "-i", path])
    wait_for(lambda: x("xclip", "-selection", "clipboard", "-o") == text, "the clipboard holds "
             + text)


def paste_steps(run, t, shots):
    desk = t.desk
    clipboard(run, "clipTEXT")
    # What is typed after a paste waits for it.
    for keys, name in (("ctrl+shift+v", "ctrl-shift-v"), ("shift+Insert", "shift-insert")):
        desk.type("echo ")
        desk.key(keys)
        t.writes(name, "", "clipTEXT", keys + " pastes")
    desk.type("echo ")
    t.typed("echo ")
    x("xdotool", "mousemove", "--window", desk.wid, str(TERMINAL["x"]), str(TERMINAL["y"]),
      "click", "3")
    t.writes("right-click", "", "clipTEXT", "the right click pastes")
    path = os.path.join(t.out, "ctrl-v")
    t.enter("sh -c 'stty raw -echo; echo raw-$((6*7)); head -c1 | od -An -tu1 > %s; stty sane'"
            % path)
    t.shows("raw-42")
    desk.key("ctrl+v")
    got = poll(lambda: read(path).strip(), 20)
    check(got == "22", "Ctrl+V reaches the program as byte 22 (got %r)" % got)
    # A word at the top left of a cleared screen, double-clicked.
    t.enter("clear; echo COPYME")
    wait_for(lambda: any(s and s[0] == "COPYME" for s in t.log.screens()), "COPYME on top")
    word = {"x": 8 + 3 * 8, "y": 44 + 6 + 9}
    select = lambda: x("xdotool", "mousemove", "--window", desk.wid, str(word["x"]),
                       str(word["y"]), "click", "--repeat", "2", "--delay", "80", "1")
    select()
    desk.key("ctrl+shift+c")
    copied = lambda: x("xclip", "-selection", "clipboard", "-o") == "COPYME"
    check(poll(copied, 10), "Ctrl+Shift+C copies the selection")
    clipboard(run, "other")
    desk.type("echo kept")
    select()
    desk.key("ctrl+c")
    check(poll(copied, 10), "Ctrl+C with a selection copies it")
    t.writes("kept", "", "kept", "and does not interrupt the line being typed")
    desk.shot(os.path.join(shots, "3-pasted.png"))


def drag(start, end):
    x("xdotool", "mousemove", str(start[0]), str(start[1]))
    time.sleep(0.3)
    x("xdotool", "mousedown", "1")
    time.sleep(0.2)
    for f in (0.5, 1.0):
        x("xdotool", "mousemove", str(int(start[0] + (end[0] - start[0]) * f)),
          str(int(start[1] + (end[1] - start[1]) * f)))
        time.sleep(0.2)
    x("xdotool", "mouseup", "1")


def edge_steps(t, shots):
    desk = t.desk
    # Room on the screen for the window to grow into.
    x("xdotool", "windowmove", "--sync", desk.wid, "10", "10")
    wait_for(lambda: desk.geometry()[:2] == (10, 10), "the window at the top left")
    left, top, w, h = desk.geometry()
    before = t.size("size-before-drag")
    drag((left + w - 2, top + h - 2), (left + w + 148, top + h + 98))
    grown = poll(lambda: desk.geometry()[2:] == (w + 150, h + 100) and desk.geometry(), 10)
    check(grown, "the bottom right corner grows the window by 150 x 100 (%s)" % (desk.geometry(),))
    after = t.size("size-after-drag")
    check(after[0] > before[0] and after[1] > before[1],
          "the session follows: %s -> %s" % (before, after))
    left, top, w, h = desk.geometry()
    drag((left + 2, top + h // 2), (left + 1000, top + h // 2))
    drag((left + w // 2, top + 2), (left + w // 2, top + 700))
    small = poll(lambda: desk.geometry()[2:] == (720, 480) and desk.geometry(), 10)
    check(small, "the left and top edges shrink it, never below 720 x 480 (%s)" %
          (desk.geometry(),))
    least = t.size("size-least")
    check(least[0] < after[0] and least[1] < after[1], "the session follows: %s" % (least,))
    desk.shot(os.path.join(shots, "4-least.png"))


def reopened(run, env, kind, what, out):
    """hvdesk started with `env`, its session card clicked: the terminal once the replay of what
    the session showed is drawn."""
    log = DeskLog(os.path.join(run.bin, "desktop.log"))
    run.spawn([run.exe("hvdesk")], env=env, cwd=run.env["HOME"])
    desk = wait_for(lambda: window_of(run.exe("hvdesk")), what + "'s window")
    desk.click(log.where(WHERE["card"]))
    log.tab(lambda t: t["kind"] == kind and t["attached"] and t.get("replaying") is not True,
            what + ": the session attached")
    wait_for(lambda: any("echo asked" in line for s in log.screens()[-1:] for line in s),
             what + ": the replay drawn")
    return Term(desk, log, out)


def replay_steps(run, t, shots):
    # Queries whose live answers the shell reads away: the output ring keeps them.
    t.enter("printf '\\033[6n'; read -rs -d R; printf '\\033[c'; read -rs -d c; "
            "printf '\\033]11;?\\033\\\\'; read -rs -d '\\'; echo asked > %s/asked"
            % t.out)
    wait_for(lambda: read(os.path.join(t.out, "asked")), "the queries answered live", 20)
    accept.close_window(t.desk, t.log)
    again = reopened(run, own_profile(run), "local", "the window opened again", t.out)
    again.writes("after", "echo after", "after", "the replay on attach types nothing")
    again.desk.shot(os.path.join(shots, "5-reattached.png"))
    accept.close_window(again.desk, again.log)
    env = dict(accept.second_profile(run),
               HVDESK_PAGE_TEST=json.dumps({"watch": {"where": list(WHERE.values())}}))
    remote = reopened(run, env, "remote", "the second profile", t.out)
    remote.writes("remote", "echo remote", "remote", "nor does the replay of a remote attach")
    remote.desk.shot(os.path.join(shots, "5-remote.png"))
    accept.close_window(remote.desk, remote.log)


def name_steps(run, sid, shots):
    run.stop()
    run.start({"watch": {"where": list(WHERE.values())}}, "--no-browser")
    desk = wait_for(lambda: window_of(run.exe("hvdesk")), "hvdesk's window after the restart")
    run.desk_log.where(WHERE["card"])

    def named():
        for h in run.hosts():
            for s in h.get("sessions", []):
                if s.get("id") == sid:
                    return s.get("name") or "(none)"
        return None

    got = wait_for(named, "the session listed after the restart")
    desk.shot(os.path.join(shots, "6-after-restart.png"))
    check(got == NAME, "after scripts/run is started again the session is still %s (%s)" %
          (NAME, got))


def main():
    src, build, shots = sys.argv[1:4]
    root = os.path.join(build, "tests", "terminal-run")
    for old in (shots, root):
        shutil.rmtree(old, ignore_errors=True)
    os.makedirs(shots)
    run = accept.Run(src, build, root)
    folder, out = os.path.join(run.env["HOME"], "work"), os.path.join(root, "out")
    for new in (folder, out):
        os.makedirs(new)
    try:
        run.start({"watch": {"where": list(WHERE.values())}}, "--no-browser")
        desk = wait_for(lambda: window_of(run.exe("hvdesk")), "hvdesk's window")
        sid = new_named_session(run, desk, folder, shots)
        t = Term(desk, run.desk_log, out)
        focus_steps(run, t, shots)
        key_bar_steps(t, shots)
        paste_steps(run, t, shots)
        edge_steps(t, shots)
        replay_steps(run, t, shots)
        name_steps(run, sid, shots)
    except BaseException:
        print(run.logs(), flush=True)
        raise
    finally:
        run.stop()
    print("PASS")


if __name__ == "__main__":
    if not accept.isolated():
        main()
