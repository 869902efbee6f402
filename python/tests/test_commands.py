"""Commands against the stand-in server: text both ways, whole results, and errors read back
with every field."""

import os
import random
import re
import socket
import string

import pytest

import tzc


@pytest.mark.parametrize("text", ["a|b", "||x||", "#TZ_RESULT", "Zoë 日本語 🎉", "+|+ = \"q\""])
def test_server_text_round_trip(request_to, text):
    req = request_to()
    assert req.command("TEST:CMD:TEXT", text=text) == text
    # Parameters arrive as given, under names Python cannot spell as keywords too.
    assert req.command("TEST:CMD:ECHO", {"FROM": text}) == f"FROM=|{text}| TZ_CMD=|TEST:CMD:ECHO|"


def test_random_text_round_trips_through_the_server(request_to):
    req = request_to()
    alphabet = "|#+= \t\"'xZ0é日🎉\x01"  # everything but line breaks, which cannot travel
    rng = random.Random(3232)
    for _ in range(150):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 20)))
        assert req.command("TEST:CMD:TEXT", text=text) == text, repr(text)


def test_a_line_break_cannot_travel_to_the_server(request_to):
    # The wire format carries parameters in header lines; the library refuses before sending.
    with pytest.raises(tzc.Error) as caught:
        request_to().command("TEST:CMD:TEXT", text="two\nlines")
    e = caught.value
    assert (e.service, e.cls, e.code) == ("LOCAL", "REQUEST", 102)
    assert e.info == "TEXT:Cannot be sent in a message header"


def test_a_50_mb_result_comes_back_whole(request_to):
    size = 50 * 1024 * 1024
    text = request_to().command("TEST:CMD:TEXT", size=size)
    assert len(text) == size
    pattern = string.ascii_lowercase
    assert text[:52] == pattern * 2
    assert text[-10:] == (pattern * (size // 26 + 1))[size - 10:size]


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_errors_carry_every_field(request_to):
    cases = [
        # (command, parameters, connect keys, expected fields; a pattern for the detail)
        ("TEST:CMD:FAIL", {"code": 4711, "service": "SHOP", "class": "ORDERS",
                           "info": "order 12 | Zoë", "desc": "out of stock"}, {},
         dict(code=4711, service="SHOP", cls="ORDERS", info="order 12 | Zoë",
              description="out of stock"), r""),
        ("LOCAL:VARIABLE:FOO", {}, {},
         dict(code=110, service="LOCAL", cls="REQUEST", info="VARIABLE:FOO",
              description="Unknown command"), r""),
        ("LOCAL:OBJECT:STRING_GET_VALUE", {"name": "none"}, {},
         dict(code=110, service="LOCAL", cls="OBJECT", info="none",
              description="The object doesn't exist"), r""),
        ("TEST:CMD:TEXT", {"text": "x"}, {"Server": f"127.0.0.1:{closed_port()}",
                                          "ConnectionTimeOut": 1},
         dict(code=104, service="LOCAL", cls="REQUEST", description="Network error"),
         r"connection refused"),
    ]
    for cmd, params, keys, fields, detail in cases:
        req = request_to(**keys)
        with pytest.raises(tzc.Error) as caught:
            req.command(cmd, params)
        e = caught.value
        assert type(e) is tzc.Error
        for name, value in fields.items():
            assert getattr(e, name) == value, (cmd, name)
        assert re.search(detail, e.detail), (cmd, e.detail)
        assert e.command.startswith(f"TZ_CMD=|{cmd}|")
        assert str(e.code) in str(e) and e.description in str(e)
        # The request error is still there to read, and the caller's TZ_RESULT untouched.
        assert req.command("LOCAL:REQUEST:ERROR_INFO") == str(e.code)


def test_a_closed_request_refuses_commands(request_to):
    req = request_to()
    req.close()
    req.close()
    assert req.closed and req.handle == 0
    with pytest.raises(ValueError):
        req.command("LOCAL:VARIABLE:GET", name="a")


def test_versions_agree():
    expected = os.environ.get("TZC_PROJECT_VERSION")
    assert expected, "TZC_PROJECT_VERSION must name the project version (the ctest entry sets it)"
    assert tzc.version() == expected
    assert tzc.__version__ == expected
    pyproject = os.path.join(os.path.dirname(tzc.__file__), os.pardir, "pyproject.toml")
    with open(pyproject, encoding="utf-8") as f:
        assert re.search(rf'^version = "{re.escape(expected)}"$', f.read(), re.M)


def test_help_describes_the_package():
    import pydoc
    text = pydoc.render_doc(tzc, renderer=pydoc.plaintext)
    for word in ["class Request", "command(self, cmd, params=None", "class Error", "set_progress", "cancel(",
                 "batch(", "version()", "TZC_LIBRARY"]:
        assert word in text, word


def test_the_last_output_comes_whole_through_command_raw(request_to):
    req = request_to()
    long_text = "é|" * 100000
    req.command("TEST:CMD:TEXT", text=long_text)
    req.command("LOCAL:VARIABLE:SET", name="a", value="1")  # an action keeps the last output
    for spelling in ["TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|", "tz_cmd=|local:get_last_output_buffer|"]:
        assert req.command_raw(spelling) == long_text
