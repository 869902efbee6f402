"""Shared fixtures of the package's tests: the library of the build (TZC_LIBRARY) and the
stand-in server (TZC_STANDIN), run as a process of its own on 127.0.0.1 with a port the kernel
picks. Everything a test writes goes below pytest's temporary folders."""

import os
import signal
import subprocess

import pytest

import tzc


def required(variable, what):
    value = os.environ.get(variable)
    if not value or not os.path.exists(value):
        pytest.fail(f"{variable} must name {what} (it is {value!r}); the ctest entry sets it")
    return value


@pytest.fixture(scope="session", autouse=True)
def library():
    """The build's library, loaded once for the whole run."""
    return tzc.load_library(required("TZC_LIBRARY", "the built libtzc.so"))


class StandIn:
    """tzstandin as a child process, stopped with SIGTERM (which must end it cleanly)."""

    def __init__(self, scratch, options=()):
        program = required("TZC_STANDIN", "the built tzstandin")
        self.scratch = scratch
        self.log_path = scratch / "standin.log"
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [program, "--port", "0", "--idle", "1", "--temp-dir", str(scratch), *options],
                stdout=subprocess.PIPE, stderr=log)
        line = self.process.stdout.readline()
        if not line.strip().isdigit():
            self.process.kill()
            self.process.wait()
            pytest.fail(f"the stand-in printed no port; its log:\n{self.log()}")
        self.port = int(line)

    def log(self):
        return self.log_path.read_text(errors="replace")

    def keys(self, **more):
        """Connect-string keys for this server, with large bodies kept in the scratch folder."""
        return {"Server": f"127.0.0.1:{self.port}", "TempDir": str(self.scratch), **more}

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            pytest.fail(f"the stand-in did not stop on SIGTERM; its log:\n{self.log()}")
        self.process.stdout.close()
        assert code == 0, f"the stand-in ended with {code}; its log:\n{self.log()}"


# The accounts of the stand-in: one plain, one whose name and password need quoting and UTF-8.
USERS = {"ann": "secret", "zoë": "pa|ss \"#1\" é"}


@pytest.fixture(scope="module")
def standin(tmp_path_factory):
    options = []
    for user, password in USERS.items():
        options += ["--user", f"{user}:{password}"]
    server = StandIn(tmp_path_factory.mktemp("standin"), options)
    yield server
    server.stop()


@pytest.fixture
def request_to(standin):
    """Opens requests to the stand-in as ann and closes them at the end of the test."""
    opened = []

    def open_request(**keys):
        req = tzc.Request(standin.keys(User="ann", Password=USERS["ann"], **keys))
        opened.append(req)
        return req

    yield open_request
    for req in opened:
        req.close()
