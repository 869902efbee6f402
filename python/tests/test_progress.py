"""Progress callbacks and cancel from another thread."""

import threading
import time

import pytest

import tzc

BIG = 4 * 1024 * 1024


def test_progress_reports_a_long_transfer(request_to, tmp_path):
    req = request_to()
    calls = []
    req.set_progress(lambda done, total: calls.append((done, total)))
    req.get_file("STANDIN_BIG", tmp_path / "big", size=BIG)
    assert (tmp_path / "big").stat().st_size == BIG
    assert calls, "no progress was reported"
    dones = [d for d, _ in calls]
    assert dones == sorted(dones), "done went back"
    done, total = calls[-1]
    assert done == total and done > BIG  # the answer and the message that asked for it
    # Removed, it is called no more.
    req.set_progress(None)
    calls.clear()
    req.get_file("STANDIN_BIG", tmp_path / "big", size=BIG)
    assert calls == []


class Boom(Exception):
    pass


def test_a_callback_stops_the_exchange(request_to):
    def explode(done, total):
        raise Boom(done)

    def reenter(done, total):
        req.command("LOCAL:VARIABLE:GET", name="a")

    # The callback is called while the command waits for the server's answer too.
    for callback, error, detail in [(lambda done, total: True, tzc.Cancelled,
                                     "aborted by the caller"),
                                    (lambda done, total: 1, tzc.Cancelled,
                                     "aborted by the caller"),
                                    (explode, Boom, None),
                                    (reenter, RuntimeError, None)]:
        # A request (and server session) of its own, which the stopped command leaves asleep.
        req = request_to()
        req.set_progress(callback)
        with pytest.raises(error) as caught:
            req.command("TEST:CMD:SLEEP", ms=1000)
        if detail:
            e = caught.value
            assert (e.service, e.cls, e.code, e.detail) == ("LOCAL", "REQUEST", 116, detail)
        # Stopped, the request stays usable.
        req.set_progress(None)
        assert req.command("TEST:CMD:TEXT", text="usable") == "usable"


def test_cancel_from_another_thread(request_to):
    req = request_to()
    outcome = []

    def run():
        try:
            outcome.append(req.command("TEST:CMD:SLEEP", ms=5000))
        except BaseException as e:
            outcome.append(e)

    t = threading.Thread(target=run)
    t.start()
    # Cancel until the command stops: a cancel that comes before the command has started has
    # nothing to stop. Not cancelled, it would end with its result; the deadline only guards
    # against a hang.
    deadline = time.monotonic() + 30
    while t.is_alive() and time.monotonic() < deadline:
        req.cancel()
        t.join(timeout=0.05)
    assert not t.is_alive(), "cancel did not stop the command"
    [e] = outcome
    assert isinstance(e, tzc.Cancelled), e
    assert (e.service, e.cls, e.code, e.detail) == ("LOCAL", "REQUEST", 116, "cancelled")
    # The request stays usable, and a cancel with nothing running stops nothing.
    req.cancel()
    assert req.command("TEST:CMD:TEXT", text="after") == "after"
    req.close()
    req.cancel()  # closed: nothing to stop
