"""Writing command strings and connect strings from Python values.

A parameter is written NAME=|value|. Inside the delimiters a `|` is written twice. In a command
string (not in a connect string) a piece of a value whose first character other than blanks and
line breaks is `#` would be replaced by a request variable, so a value holding `#` is written as
pieces joined by `+`, each piece ending at a `#`: such a piece is never read as a variable name.
"""

import os
import re

_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
# Pieces of a value that each hold at most one '#', as their last character.
_PIECES = re.compile(r"[^#]*#|[^#]+")


def _value_text(value):
    """The text of a parameter value: str as is, int in decimal, a path by its name."""
    if isinstance(value, bool):
        raise TypeError("give the text the parameter expects (YES/NO, TRUE/FALSE, 1/0), "
                        "not a bool")
    if isinstance(value, str):
        text = value
    elif isinstance(value, int):
        text = str(value)
    elif isinstance(value, os.PathLike):
        text = os.fsdecode(os.fspath(value))
    else:
        raise TypeError(f"a parameter value must be str, int or a path, not "
                        f"{type(value).__name__}")
    if "\0" in text:
        raise ValueError("a parameter value cannot hold a NUL character")
    return text


def check_name(name):
    """Raises ValueError unless `name` can be written as a parameter or connect-string key."""
    if not isinstance(name, str) or not _NAME.match(name):
        raise ValueError(f"{name!r} is not a parameter name (letters, digits and _, not "
                         "starting with a digit)")
    return name


def quote(value, substitute=True):
    """Returns `value` delimited for a command string, so that it reads back exactly.

    With substitute=False the text is for a connect string, which replaces no variables.
    >>> quote("a|b")
    '|a||b|'
    >>> quote("#name")
    '|#|+|name|'
    """
    text = _value_text(value)
    if not substitute or "#" not in text:
        return "|" + text.replace("|", "||") + "|"
    return "+".join("|" + p.replace("|", "||") + "|" for p in _PIECES.findall(text))


def command_text(cmd, params=None, **more):
    """Returns the command string for `cmd` ("SERVICE:CLASS:COMMAND") and its parameters.

    Parameters come from the mapping `params` and then the keywords; names are written in upper
    case (they ignore case). A parameter whose value is None is left out.
    >>> command_text("LOCAL:VARIABLE:SET", name="a", value="x|y")
    'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|x||y|'
    """
    parts = ["TZ_CMD=" + quote(cmd)]
    for source in (params or {}, more):
        for name, value in source.items():
            if value is None:
                continue
            parts.append(check_name(name).upper() + "=" + quote(value))
    return " ".join(parts)


def connect_text(connect=None, keys=None):
    """Returns the connect string of `connect` (a string used as it is, a mapping, or None)
    followed by `keys` (a mapping): a key given twice takes its last value."""
    parts = []
    if isinstance(connect, str):
        if "\0" in connect:
            raise ValueError("a connect string cannot hold a NUL character")
        if connect.strip():
            parts.append(connect)
    elif connect is not None:
        keys = {**dict(connect), **(keys or {})}
    for name, value in (keys or {}).items():
        if value is None:
            continue
        parts.append(check_name(name) + "=" + quote(value, substitute=False))
    return " ".join(parts)
