"""Batches: commands collected in a block and sent in one exchange at its end."""

import pytest

import tzc


def exchanges(standin):
    """The number of exchanges the stand-in has answered, from its log."""
    return standin.log().count("exchange session=")


def test_a_batch_with_one_failing_command_names_it(request_to):
    req = request_to()
    with pytest.raises(tzc.BatchError) as caught:
        with req.batch() as b:
            b.command("TEST:CMD:TEXT", text="one")
            b.command("TEST:CMD:FAIL", code=77, service="SHOP", info="second", desc="no")
            b.command("TEST:CMD:TEXT", text="three")
            assert len(b) == 3
    e = caught.value
    assert (e.cls, e.code) == ("REQUEST", 107)
    assert [(f.index, f.code, f.service, f.info, f.description) for f in e.failures] == [
        (1, 77, "SHOP", "second", "no")]
    assert "TEST:CMD:FAIL" in e.failures[0].command
    assert "[1]" in str(e)
    # The buffer is empty again: a command sent on its own is not refused for unsent ones.
    assert req.command("LOCAL:REQUEST:GET_NUM_COMMANDS") == "0"
    assert req.command("TEST:CMD:TEXT", text="after") == "after"


def test_stop_on_error_leaves_the_rest_unrun(request_to):
    req = request_to()
    with pytest.raises(tzc.BatchError) as caught:
        with req.batch(stop_on_error=True) as b:
            b.command("TEST:CMD:FAIL", code=5)
            b.command("TEST:CMD:TEXT", text="never")
    assert [(f.index, f.code) for f in caught.value.failures] == [(0, 5), (1, 2003)]


def test_a_batch_that_succeeds_raises_nothing(request_to):
    req = request_to()
    with req.batch() as b:
        for i in range(5):
            b.command("TEST:CMD:TEXT", text=f"t{i}|#")
    with req.batch():
        pass  # an empty batch sends nothing
    assert req.command("LOCAL:REQUEST:GET_NUM_COMMANDS") == "0"


def test_a_block_that_raises_sends_nothing(request_to, standin):
    req = request_to()
    req.command("TEST:CMD:TEXT", text="logged in")
    before = exchanges(standin)
    with pytest.raises(KeyError):
        with req.batch() as b:
            b.command("TEST:CMD:TEXT", text="never sent")
            raise KeyError("stop")
    assert req.command("LOCAL:REQUEST:GET_NUM_COMMANDS") == "0"
    req.command("TEST:CMD:TEXT", text="after")
    assert exchanges(standin) == before + 1


def test_local_commands_cannot_be_batched(request_to):
    with pytest.raises(ValueError):
        with request_to().batch() as b:
            b.command(" local :VARIABLE:SET", name="a", value="1")


def test_a_batch_whose_exchange_fails_reports_every_command(request_to):
    from test_commands import closed_port
    req = request_to(Server=f"127.0.0.1:{closed_port()}", ConnectionTimeOut=1)
    with pytest.raises(tzc.BatchError) as caught:
        with req.batch() as b:
            b.command("TEST:CMD:TEXT", text="a")
            b.command("TEST:CMD:TEXT", text="b")
    e = caught.value
    assert (e.code, e.detail) == (104, "connection refused")
    assert [(f.index, f.code) for f in e.failures] == [(0, 101), (1, 101)]


def test_a_sent_batch_takes_no_more_commands(request_to):
    req = request_to()
    with req.batch() as b:
        b.command("TEST:CMD:TEXT", text="a")
    with pytest.raises(RuntimeError):
        b.command("TEST:CMD:TEXT", text="late")
    assert req.command("LOCAL:REQUEST:GET_NUM_COMMANDS") == "0"
