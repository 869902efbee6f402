#!/usr/bin/env python3
"""tzcmd at a real terminal (a pseudo-terminal driven from here): the prompt, .help and help
answered without the server, Ctrl-C clearing the line or cancelling a running command, a
progress line, completion of command and parameter
names, the history file (mode, cap, links, recall in the next session), and -W reading the
password without echo. Usage: tzcmd_prompt_test.py BUILD_DIR SCRATCH_DIR"""
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import time

BUILD, SCRATCH = sys.argv[1], sys.argv[2]
TZCMD = os.path.join(BUILD, "tools/tzcmd/tzcmd")
STANDIN = os.path.join(BUILD, "tools/standin/tzstandin")
HOME = os.path.join(SCRATCH, "home")
HISTORY = os.path.join(HOME, ".tzcmd_history")
# Nothing listens on port 1: a command that reached for the server would fail there.
CLOSED = "Server=|127.0.0.1:1| ConnectionTimeOut=|1|"
GUARD = 20  # seconds; only so that a fault fails instead of hanging
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


class Terminal:
    """tzcmd on a pseudo-terminal, read into one transcript."""

    def __init__(self, *args, env=None):
        environment = dict(os.environ, HOME=HOME, TERM="dumb")
        environment.pop("TZ_PASSWORD", None)
        environment.update(env or {})
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(SCRATCH)
            os.execve(TZCMD, [TZCMD] + list(args), environment)
        self.seen = b""  # everything read
        self.unread = b""  # what no expect has consumed yet

    def read_some(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            data = b""
        if not data:
            raise EOFError
        self.seen += data
        self.unread += data
        return True

    def expect(self, pattern, what):
        """Waits for `pattern` (a regular expression on bytes); False when it never comes."""
        end = time.time() + GUARD
        rx = re.compile(pattern)
        while True:
            match = rx.search(self.unread)
            if match:
                self.unread = self.unread[match.end():]
                return match
            left = end - time.time()
            try:
                if left <= 0 or not self.read_some(left):
                    break
            except EOFError:
                break
        fail("%s: no %r in %r" % (what, pattern, self.unread[-400:]))
        return None

    def send(self, data):
        os.write(self.fd, data)

    def settle(self):
        """Reads the editor's echo of the keys just sent: waits (a while, on a busy machine)
        for its first bytes, then until nothing more comes for a short while."""
        if self.read_some(5):
            while self.read_some(0.3):
                pass

    def finish(self):
        """Waits for the end; returns the exit status."""
        end = time.time() + GUARD
        while time.time() < end:
            try:
                self.read_some(0.1)
            except EOFError:
                pass
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        os.kill(self.pid, signal.SIGKILL)
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        fail("tzcmd did not end")
        return None


def fresh_home():
    shutil.rmtree(HOME, ignore_errors=True)
    os.makedirs(HOME)


PROMPT = rb"tz> "


def prompt_help_and_interrupt():
    fresh_home()
    t = Terminal("-c", CLOSED)
    t.expect(PROMPT, "first prompt")
    for line, answer in ((b".help", rb"tzcmd's own commands"), (b"help", rb"tzcmd's own commands"),
                         (b".help VARIABLE:SET", rb"VALUE \(as given\)"),
                         (b"help object", rb"LOCAL:OBJECT:TABLE_SORT\r?\n")):
        t.send(line + b"\r")
        t.expect(answer, line.decode())
        t.expect(PROMPT, "prompt after " + line.decode())
    # Ctrl-C in the middle of a line: the line is dropped, tzcmd goes on.
    t.send(b"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|dropped|")
    t.expect(rb"VALUE=\|dropped\|", "the echo of the line to drop")
    t.send(b"\x03")
    t.expect(PROMPT, "prompt after Ctrl-C")
    t.send(b"TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|a|\r")
    t.expect(rb"\r\n(NO)\r\n", "the interrupted line did not run")
    # Ctrl-C at an empty prompt, twice: still alive.
    t.send(b"\x03")
    t.expect(PROMPT, "prompt after a second Ctrl-C")
    t.send(b"\x03")
    t.expect(PROMPT, "prompt after a third Ctrl-C")
    t.send(b".quit\r")
    status = t.finish()
    if status != 0:
        fail("the session ended with %r" % status)
    if b"command failed" in t.seen or b"Network error" in t.seen:
        fail("something was sent to the server: %r" % t.seen[-400:])
    with open(HISTORY, "rb") as history:
        lines = history.read().split(b"\n")
    if any(b"dropped" in line for line in lines):
        fail("the interrupted line is in the history")


def interrupt_outside_the_prompt():
    # Reading a script from the terminal (-f -): Ctrl-C ends tzcmd as it ends any program.
    fresh_home()
    t = Terminal("-f", "-")
    t.send(b"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|\r")
    t.expect(rb"\r\n\r\n", "the result of the first line")
    t.send(b"\x03")
    status = t.finish()
    if status != -signal.SIGINT:
        fail("Ctrl-C while a script waits for its next line: status %r" % status)


def completion():
    fresh_home()
    t = Terminal()
    t.expect(PROMPT, "first prompt")
    # The keyword, the command name, then the parameter names, each with Tab.
    for keys in (b"tz", b"\t", b"LOCAL:VARIABLE:SE", b"\t", b" NA", b"\t", b"b", b"|", b" ", b"\t",
                 b"v|"):
        t.send(keys)
        t.settle()
    t.send(b"\r")
    t.expect(PROMPT, "prompt after the completed line")
    t.send(b"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|b|\r")
    t.expect(rb"\r\nv\r\n", "the completed line set the variable")
    t.send(b".quit\r")
    t.finish()
    with open(HISTORY, "rb") as history:
        saved = history.read().split(b"\n")
    if b"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|b| VALUE=|v|" not in saved:
        fail("the completed line is not TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|b| VALUE=|v|: %r" % saved)


def history():
    # A long history from earlier sessions: after one more session, the newest lines are kept
    # up to the cap, in a private file.
    fresh_home()
    cap = 1000
    with open(HISTORY, "w") as old:
        for i in range(1500):
            old.write("TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|n| VALUE=|%d|\n" % i)
    os.chmod(HISTORY, 0o644)
    t = Terminal()
    t.expect(PROMPT, "first prompt")
    # Ctrl-P recalls the newest line of the earlier sessions.
    t.send(b"\x10\r")
    t.expect(PROMPT, "prompt after the recalled line")
    t.send(b"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|n|\r")
    t.expect(rb"\r\n1499\r\n", "the recalled line ran")
    # Only once the editor reads again: a key typed while it sets the terminal up may be lost.
    t.expect(PROMPT, "prompt after the recalled line's result")
    t.send(b"\x04")  # Ctrl-D ends the session and saves the history too
    status = t.finish()
    if status != 0:
        fail("Ctrl-D ended with %r" % status)
    mode = stat.S_IMODE(os.lstat(HISTORY).st_mode)
    if mode != 0o600:
        fail("the history's mode is %o" % mode)
    with open(HISTORY) as saved:
        lines = saved.read().splitlines()
    if len(lines) != cap:
        fail("the history holds %d lines, not %d" % (len(lines), cap))
    if lines[-1] != "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|n|":
        fail("the newest line is not last: %r" % lines[-3:])

    # A link at the history's place: its target is never written.
    fresh_home()
    target = os.path.join(SCRATCH, "target")
    with open(target, "w") as other:
        other.write("keep\n")
    os.symlink(target, HISTORY)
    t = Terminal()
    t.expect(PROMPT, "first prompt")
    t.send(b"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|x| VALUE=|1|\r")
    t.expect(PROMPT, "second prompt")
    t.send(b".quit\r")
    t.finish()
    with open(target) as other:
        if other.read() != "keep\n":
            fail("the history was written through a link")
    if os.path.islink(HISTORY) or not os.path.isfile(HISTORY):
        fail("the history did not replace the link")
    os.unlink(target)


def password():
    fresh_home()
    standin = subprocess.Popen([STANDIN, "--port", "0", "--user", "ann:s3cr3t-pw",
                                "--log", os.path.join(SCRATCH, "standin.log")],
                               stdout=subprocess.PIPE)
    try:
        port = standin.stdout.readline().decode().strip()
        connect = "Server=|127.0.0.1:%s| User=|ann| Application=|pty|" % port
        for typed, status in ((b"s3cr3t-pw", 0), (b"wrong-pw", 3)):
            t = Terminal("-W", "-c", connect, "TZ_CMD=|TEST:CMD:ECHO| A=|1|")
            t.expect(rb"Password: ", "the password prompt")
            t.send(typed + b"\r")
            got = t.finish()
            if got != status:
                fail("-W with %s: status %r, expected %d: %r" % (typed, got, status, t.seen))
            if typed in t.seen:
                fail("-W echoed the password")
        # Ctrl-C at the password prompt ends tzcmd with the terminal as it was.
        t = Terminal("-W", "-c", connect, "TZ_CMD=|TEST:CMD:ECHO| A=|1|")
        t.expect(rb"Password: ", "the password prompt")
        t.send(b"\x03")
        got = t.finish()
        if got != 2:
            fail("Ctrl-C at the password prompt: status %r" % got)
    finally:
        standin.terminate()
        standin.wait()


def cancel_and_progress():
    # A server command that runs long: a progress line shows on the terminal after a second,
    # Ctrl-C cancels the command, and the prompt comes back.
    fresh_home()
    standin = subprocess.Popen([STANDIN, "--port", "0", "--log",
                                os.path.join(SCRATCH, "standin.log")],
                               stdout=subprocess.PIPE)
    try:
        port = standin.stdout.readline().decode().strip()
        t = Terminal("-c", "Server=|127.0.0.1:%s|" % port)
        t.expect(PROMPT, "first prompt")
        t.send(b"TZ_CMD=|TEST:CMD:SLEEP| MS=|8000|\r")
        t.expect(rb"\r\n", "the command line")
        t.expect(rb"bytes", "a progress line")
        t.send(b"\x03")
        t.expect(rb'command failed: .*detail="cancelled"', "the cancelled command's error")
        t.expect(PROMPT, "the prompt after the cancel")
        t.send(b"TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|x|\r")
        t.expect(rb"\r\nNO\r\n", "a command after the cancel")
        t.send(b".quit\r")
        status = t.finish()
        if status != 1:
            fail("a session with a cancelled command ended with %r" % status)
    finally:
        standin.terminate()
        standin.wait()


def main():
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    for case in (prompt_help_and_interrupt, interrupt_outside_the_prompt, completion, history,
                 password, cancel_and_progress):
        case()
    shutil.rmtree(SCRATCH, ignore_errors=True)
    sys.exit(1 if failures else 0)


main()
