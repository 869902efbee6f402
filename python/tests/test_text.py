"""Quoting of command strings and connect strings: every value must arrive exactly as given."""

import pathlib
import random

import pytest

import tzc

# Values that the command syntax treats specially: the delimiter, doubled delimiters at the
# ends, '#' that would name a variable (also behind blanks and line breaks, which the variable
# lookup skips), '+' that joins pieces, line breaks, blanks at the ends, and UTF-8 text.
ROUND_TRIP = [
    "", "plain", "a|b", "|", "||", "|||", "x|", "|x", "a||b", "#", "##", "#abc", "##abc",
    " #abc", "\t#abc", "\n#abc", "\r\n#abc", "\r#abc", "# #abc", "a#b", "#TZ_RESULT", "abc#",
    "+", "|+|", "x|+|y", "=", "A=|1|", "\"quoted\"", "line1\nline2", "crlf\r\nend\r\n",
    "  both ends  ", "\ttab", "Zoë", "日本語のテキスト", "emoji 🎉|#😀", "\u00a0nbsp", "x" * 70000,
]


@pytest.fixture
def local():
    with tzc.Request() as req:
        yield req


@pytest.mark.parametrize("value", ROUND_TRIP, ids=lambda v: repr(v[:20]))
def test_values_round_trip_through_a_variable(local, value):
    local.command("LOCAL:VARIABLE:SET", name="v", value=value)
    assert local.command("LOCAL:VARIABLE:GET", name="v") == value
    local.variables["w"] = value
    assert local.variables["w"] == value


def test_random_values_round_trip(local):
    # Mostly the characters the syntax gives a meaning to, around some ordinary ones.
    alphabet = "|#+= \t\r\n\"'xyZ0é日🎉"
    rng = random.Random(32)
    for _ in range(400):
        value = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 24)))
        local.command("LOCAL:VARIABLE:SET", name="r", value=value)
        assert local.command("LOCAL:VARIABLE:GET", name="r") == value, repr(value)


def test_a_variable_name_needs_no_care_either(local):
    for name in ["#odd name", "a|b", "Zoë"]:
        local.variables[name] = "1"
        assert local.command("LOCAL:VARIABLE:GET", name=name) == "1"
        assert name in local.variables


@pytest.mark.parametrize("value, text", [
    ("a|b", "|a||b|"),
    ("", "||"),
    ("#x", "|#|+|x|"),
    ("a#b#", "|a#|+|b#|"),
    (42, "|42|"),
    (pathlib.PurePosixPath("/tmp/a b"), "|/tmp/a b|"),
])
def test_quote(value, text):
    assert tzc.quote(value) == text


def test_connect_strings_replace_no_variables():
    assert tzc.quote("#x", substitute=False) == "|#x|"


def test_command_text_names_and_order():
    assert (tzc.command_text("TEST:CMD:ECHO", {"FROM": "me"}, to="you", skipped=None)
            == "TZ_CMD=|TEST:CMD:ECHO| FROM=|me| TO=|you|")


@pytest.mark.parametrize("params, error", [
    ({"value": True}, TypeError),            # which text a bool means is the command's to say
    ({"value": b"bytes"}, TypeError),        # binary data goes through binary objects
    ({"value": 1.5}, TypeError),
    ({"value": "nul\0inside"}, ValueError),  # C strings end there
    ({"a b": "x"}, ValueError),              # names are words
    ({"+b": "x"}, ValueError),               # '+' after a value joins pieces
    ({"a=b": "x"}, ValueError),
    ({"": "x"}, ValueError),
])
def test_values_that_cannot_be_written_are_refused(local, params, error):
    with pytest.raises(error):
        local.command("LOCAL:VARIABLE:SET", params)


def test_variables_mapping(local):
    v = local.variables
    v.update({"a": "1"}, b="2")
    assert (v["A"], v.get("b"), v.get("missing", "-")) == ("1", "2", "-")
    assert "a" in v and "missing" not in v
    with pytest.raises(KeyError):
        v["missing"]
    del v["a"]
    with pytest.raises(KeyError):
        del v["a"]
    with pytest.raises(TypeError):
        iter(v)
    # Reading variables does not disturb the result of the caller's last query.
    local.command("LOCAL:VARIABLE:GET", name="b")
    v["b"], "b" in v  # noqa: B018
    assert local.command("LOCAL:VARIABLE:GET", name="TZ_RESULT") == "2"
    v.clear()
    assert "b" not in v


@pytest.mark.parametrize("user", ["ann", "zoë"])
def test_connect_keys_are_quoted(standin, user):
    from conftest import USERS
    with tzc.Request(standin.keys(), user=user, password=USERS[user]) as req:
        assert req.command("TEST:CMD:TEXT", text="in") == "in"
        assert req.command("LOCAL:REQUEST:GET_SESSION_ID") != ""


def test_a_connect_string_as_text_and_keys(standin):
    text = f"Server=|127.0.0.1:{standin.port}| User=|nobody|"
    with tzc.Request(text, user="ann", password="secret") as req:  # the later keys win
        assert req.command("TEST:CMD:TEXT", text="ok") == "ok"
