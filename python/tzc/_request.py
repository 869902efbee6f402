"""Request: one open request of the library, with its commands, variables, batches, objects,
progress and cancel. Text goes to the library as UTF-8 and comes back decoded from UTF-8."""

import contextlib
import ctypes
import itertools
import os
import tempfile
import threading
import weakref

from . import _library
from ._errors import BatchError, Error, make_error
from ._text import command_text, connect_text

# First size of a request's result buffer; a longer result is fetched again whole.
_FIRST_BUFFER = 64 * 1024
# The written count of TzCommand stops at INT_MAX: a result that long may have been cut.
_INT_MAX = 2**31 - 1
_LAST_OUTPUT = b"TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|"
# The variable that the package's own queries (error fields, existence tests) write to, so that
# TZ_RESULT keeps the result of the caller's last command.
SCRATCH_VARIABLE = "TZC_PYTHON"
_ERROR_FIELDS = (("code", "CODE"), ("service", "SERVICE"), ("cls", "CLASS"), ("info", "INFO"),
                 ("description", "DESCRIPTION"), ("detail", "DETAIL"))


def _encode(text):
    return text.encode("utf-8", "surrogateescape")


def _decode(data):
    return data.decode("utf-8", "surrogateescape")


def _service(cmd):
    """The service of "SERVICE:CLASS:COMMAND", upper case and without blanks."""
    head = str(cmd).rsplit(":", 2)
    service = head[0] if len(head) == 3 else ""
    return "".join(service.split()).upper()


class Request:
    """An open request: a connection context of the library, opened from a connect string.

    Request(connect=None, /, **keys)
      connect  a connect string used as it is ('Server=|127.0.0.1:1081| User=|ann|'), or a
               mapping of keys to values, or None
      keys     more connect-string keys, quoted for you: Request(server="127.0.0.1:1081",
               user="ann", password="x|y"); a key given twice takes its last value

    The request is opened with Unicode="YES": every text is sent as UTF-8 and results are read
    as UTF-8 (bytes that are not UTF-8 come back as surrogate escapes and go back unchanged).
    Opening does not contact the server; the first server command does.

    Use it as a context manager, or call close(). Any thread may use a request; its commands
    run one at a time (a batch holds the request until it is sent), and the GIL is released
    while the library works. cancel() may be called from any thread at any time.
    """

    def __init__(self, connect=None, /, **keys):
        self._lib = _library.load_library()
        text = "Unicode=|YES|"
        rest = connect_text(connect, keys)
        if rest:
            text += " " + rest  # the caller's own Unicode key, if any, comes later and wins
        self._handle = 0
        self._lock = threading.RLock()
        self._buffer = ctypes.create_string_buffer(_FIRST_BUFFER)
        self._names = itertools.count(1)
        self._progress_c = None
        self._progress_error = None
        self._in_callback = False
        handle = self._lib.TzOpenRequest(_encode(text))
        if not handle:
            raise Error(code=-1, description="no request could be created")
        self._handle = handle
        self.variables = Variables(self)

    # -- life ------------------------------------------------------------------------------

    def close(self):
        """Closes the request (waiting for a command running on it); closing twice is
        harmless. Local objects of the request go with it; files it named stay unless they
        were temporary."""
        with self._lock:
            handle, self._handle = self._handle, 0
            if handle:
                self._lib.TzCloseRequest(handle)
            self._progress_c = None

    @property
    def closed(self):
        """True once close() has run."""
        return not self._handle

    @property
    def handle(self):
        """The request's handle in the C API (0 once closed)."""
        return self._handle

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            if self._handle:
                self.close()
        except Exception:  # the library may be gone at interpreter exit
            pass

    def __repr__(self):
        state = "closed" if self.closed else f"handle {self._handle}"
        return f"<tzc.Request {state}>"

    # -- commands --------------------------------------------------------------------------

    def command(self, cmd, params=None, /, **keys):
        """Runs the command `cmd` ("SERVICE:CLASS:COMMAND") with parameters and returns its
        whole text result ("" for an action), however long.

        Parameters come from the mapping `params` (for names that are Python keywords, such as
        {"FROM": "x"}) and the keywords; values are str, int or paths, quoted so that any text
        arrives exactly as given (| doubled, # never read as a variable). A value of None
        leaves the parameter out.
            req.command("LOCAL:VARIABLE:SET", name="a", value="x|y")
            req.command("LOCAL:VARIABLE:GET", name="a")        # -> 'x|y'
        Raises tzc.Error (tzc.Cancelled when cancelled) with the fields of the request error.
        """
        return self.command_raw(command_text(cmd, params, **keys))

    def command_raw(self, text):
        """Runs a command string as it is (no quoting added) and returns its whole result.
        Raises tzc.Error as command() does."""
        if not isinstance(text, str):
            raise TypeError("a command string is str")
        if "\0" in text:
            raise ValueError("a command string cannot hold a NUL character")
        encoded = _encode(text)
        with self._lock:
            if encoded.upper() == _LAST_OUTPUT:
                return _decode(self._last_output())
            ok, data = self._run(encoded)
            if not ok:
                raise self._error(text)
            return _decode(data)

    def _last_output(self):
        """The last output of the request, whole. This command leaves the written count alone,
        so the buffer grows until the text fits. REQUIRES: self._lock held."""
        handle = self._check_open()
        size = len(self._buffer)
        while True:
            buffer = ctypes.create_string_buffer(size)
            if self._lib.TzCommand(handle, _LAST_OUTPUT, buffer, size, None) != 1:
                raise Error(code=-1, description="the last output could not be fetched",
                            command=_decode(_LAST_OUTPUT))
            text = buffer.value
            if len(text) < size - 1 or size >= _INT_MAX:
                return text
            size = min(size * 4, _INT_MAX)

    def _check_open(self):
        if not self._handle:
            raise ValueError("the request is closed")
        if self._in_callback:
            raise RuntimeError("a progress callback cannot run commands on its own request")
        return self._handle

    def _run(self, text):
        """Runs one command string (bytes); returns (succeeded, result bytes).
        REQUIRES: self._lock held."""
        handle = self._check_open()
        written = ctypes.c_int(0)
        buffer = self._buffer
        self._progress_error = None
        rc = self._lib.TzCommand(handle, text, buffer, len(buffer), ctypes.byref(written))
        stopped_by, self._progress_error = self._progress_error, None
        if rc < 0:
            raise Error(code=-1, description="the library refused the call: the request is not "
                        "open, or the library ran out of memory or failed inside",
                        command=_decode(text))
        if stopped_by is not None:
            # The callback raised: the exchange was aborted for it, and the exception is the
            # caller's to see.
            raise stopped_by
        n = written.value
        if n < len(buffer):
            return rc == 1, ctypes.string_at(buffer, n)
        if n >= _INT_MAX:
            raise OverflowError("the result is 2 GiB or longer, more than the library can "
                                "hand over")
        # The result was cut: the library keeps it whole as the last output.
        whole = ctypes.create_string_buffer(n + 1)
        again = self._lib.TzCommand(handle, _LAST_OUTPUT, whole, n + 1, None)
        if again != 1:
            raise Error(code=-1, description="the last output could not be fetched again",
                        command=_decode(text))
        return rc == 1, ctypes.string_at(whole, n)

    def _query(self, cmd, **params):
        """A query of the package's own: its text goes to the scratch variable."""
        with self._lock:
            ok, data = self._run(_encode(command_text(cmd, tz_var=SCRATCH_VARIABLE, **params)))
            if not ok:
                raise self._error(cmd)
            return _decode(data)

    def _error_fields(self, index=None):
        """The request error, or the own error of buffered command `index` (from 1)."""
        fields = {}
        for key, name in _ERROR_FIELDS:
            params = {"error_string": name, "tz_var": SCRATCH_VARIABLE}
            if index is not None:
                params["tz_command_index"] = index
            _, data = self._run(_encode(command_text("LOCAL:REQUEST:ERROR_INFO", **params)))
            fields[key] = _decode(data)
            if key == "code":
                fields[key] = int(fields[key] or 0)
                if index is not None and fields[key] == 0:
                    return fields
        return fields

    def _error(self, text):
        return make_error(self._error_fields(), command=text)

    # -- batches ---------------------------------------------------------------------------

    @contextlib.contextmanager
    def batch(self, stop_on_error=False):
        """Collects server commands and sends them in one exchange when the block ends.

            with req.batch() as b:
                b.command("APP:ORDERS:ADD", item="pear")
                b.command("APP:ORDERS:ADD", item="fig")

        The batch starts from an empty command buffer. At the end of the block the commands go
        to the server together (with stop_on_error=True the server stops at the first that
        fails); batches deliver no text results. When some fail, tzc.BatchError is raised with
        each failed command (its .index counts from 0). When the block raises, nothing is sent.
        The request is held by the block: other threads wait for it to end.
        """
        with self._lock:
            self.command("LOCAL:REQUEST:RESET_COMMAND_BUFFER")
            batch = Batch(self)
            try:
                yield batch
            except BaseException:
                batch._open = False
                with contextlib.suppress(Error, ValueError):
                    self.command("LOCAL:REQUEST:RESET_COMMAND_BUFFER")
                raise
            batch._send(stop_on_error)

    # -- variables and objects -------------------------------------------------------------

    def _scratch_name(self):
        """A local object name of the package's own, unique in this request."""
        return f"TZC_PYTHON_{next(self._names)}"

    def _remove_object(self, name):
        with contextlib.suppress(Error):
            self.command("LOCAL:OBJECT:REMOVE", name=name)

    def send_file(self, name, path, /, **params):
        """Sends the file at `path` to the server as the object `name` (SYSTEM:OBJECT:SEND).
        Files larger than the request's MaxMsgSize are streamed from disk. More parameters
        go to the SEND command. The file is left as it is."""
        with self._lock:
            local = self._scratch_name()
            self.command("LOCAL:OBJECT:CREATE", name=local, type="FILE", filename=path,
                         replace="YES")
            try:
                self.command("SYSTEM:OBJECT:SEND", params, name=name, lname=local)
            finally:
                self._remove_object(local)

    def get_file(self, name, path, /, **params):
        """Fetches the server object `name` (SYSTEM:OBJECT:GET) into the file at `path`, which
        is created or replaced and stays. More parameters (e.g. ascii="YES") go to the GET
        command."""
        with self._lock:
            local = self._scratch_name()
            try:
                self.command("SYSTEM:OBJECT:GET", params, name=name, lname=local, filename=path)
            finally:
                self._remove_object(local)

    def set_binary(self, name, data):
        """Makes the local object `name` a binary object holding `data` (bytes-like), replacing
        any object of that name."""
        data = memoryview(data).cast("B")
        with self._lock, tempfile.TemporaryDirectory(prefix="tzc-") as scratch:
            path = os.path.join(scratch, "data")
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0)
                         | getattr(os, "O_BINARY", 0), 0o600)
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            self.command("LOCAL:OBJECT:CREATE", name=name, type="BINARY", replace="YES")
            if len(data):
                self.command("LOCAL:OBJECT:BINARY_LOAD", name=name, filename=path)

    def get_binary(self, name):
        """The bytes of the local binary object `name`."""
        with self._lock, tempfile.TemporaryDirectory(prefix="tzc-") as scratch:
            path = os.path.join(scratch, "data")
            self.command("LOCAL:OBJECT:BINARY_SAVE", name=name, filename=path)
            with open(path, "rb") as f:
                return f.read()

    def send_bytes(self, name, data, /, **params):
        """Sends `data` (bytes-like) to the server as the binary object `name`."""
        with self._lock:
            local = self._scratch_name()
            try:
                self.set_binary(local, data)
                self.command("SYSTEM:OBJECT:SEND", params, name=name, lname=local)
            finally:
                self._remove_object(local)

    def get_bytes(self, name, /, **params):
        """The bytes of the server object `name`, a binary or a file object."""
        with self._lock:
            local = self._scratch_name()
            try:
                self.command("SYSTEM:OBJECT:GET", params, name=name, lname=local)
                kind = self._query("LOCAL:OBJECT:GET_TYPE", name=local)
                if kind == "BINARY":
                    return self.get_binary(local)
                if kind == "FILE":
                    path = self._query("LOCAL:OBJECT:FILE_GET_PATHNAME", name=local)
                    with open(os.fsencode(path), "rb") as f:
                        return f.read()
                raise TypeError(f"the object {name!r} is a {kind} object, not binary or file")
            finally:
                self._remove_object(local)

    # -- progress and cancel ---------------------------------------------------------------

    def set_progress(self, callback):
        """Calls callback(done, total) during every exchange of this request with the server,
        at most every 100 ms (also while it waits for the answer) and once at its end: the
        bytes sent and received so far in this exchange, and the total when it is known (None
        otherwise); the last call of a complete exchange has done == total.

        A true return value stops the exchange: the command raises tzc.Cancelled (REQUEST 116,
        detail "aborted by the caller"). An exception in the callback stops it too and is
        raised in its place. The callback runs on the thread of the command, must return soon
        and must not use this request. None removes it. Waits for a command running on the
        request."""
        lib = self._lib
        if not hasattr(lib, "TzSetProgress"):
            raise NotImplementedError(f"{_library.library_path()} has no TzSetProgress")
        with self._lock:
            handle = self._check_open()
            if callback is None:
                lib.TzSetProgress(handle, _library.ProgressFn(), None)
                self._progress_c = None
                return
            this = weakref.ref(self)

            def trampoline(_user, done, total):
                request = this()
                if request is None:
                    return 1
                request._in_callback = True
                try:
                    return 1 if callback(done, None if total < 0 else total) else 0
                except BaseException as e:  # handed to the caller once the command returns
                    request._progress_error = e
                    return 1
                finally:
                    request._in_callback = False

            function = _library.ProgressFn(trampoline)
            if lib.TzSetProgress(handle, function, None) != 1:
                raise Error(code=-1, description="the library refused the progress callback")
            self._progress_c = function  # the library keeps only the pointer

    def cancel(self):
        """Stops the command running on this request, from any thread, without waiting for it:
        within about 100 ms its waits for the server end and it raises tzc.Cancelled
        (REQUEST 116, detail "cancelled"). The request stays usable. A cancel when no command
        runs, or on a closed request, does nothing; a local command runs to its end."""
        lib = self._lib
        if not hasattr(lib, "TzCancel"):
            raise NotImplementedError(f"{_library.library_path()} has no TzCancel")
        handle = self._handle
        if handle:
            lib.TzCancel(handle)


class Batch:
    """The commands of one Request.batch() block."""

    def __init__(self, request):
        self._request = request
        self._commands = []
        self._open = True

    def command(self, cmd, params=None, /, **keys):
        """Adds the server command `cmd` with its parameters (quoted as Request.command quotes
        them) to the batch. Local commands cannot be batched."""
        if _service(cmd) == "LOCAL":
            raise ValueError("a batch holds server commands; run local ones with "
                             "Request.command")
        if not self._open:
            raise RuntimeError("the batch has been sent")
        text = command_text(cmd, params, **keys) + " TZ_COMMAND_INDEX=||"
        self._request.command_raw(text)
        self._commands.append(text)

    def __len__(self):
        return len(self._commands)

    def _send(self, stop_on_error):
        request = self._request
        self._open = False
        if not self._commands:
            return
        try:
            ok, _ = request._run(_encode(command_text(
                "LOCAL:REQUEST:SEND_COMMANDS", tz_stop_on_error="YES" if stop_on_error else "NO")))
            if ok:
                return
            fields = request._error_fields()
            failures = []
            for i, text in enumerate(self._commands):
                own = request._error_fields(index=i + 1)
                if own["code"] != 0:
                    error = make_error({**{k: "" for k, _ in _ERROR_FIELDS}, **own},
                                       command=text)
                    error.index = i
                    failures.append(error)
            raise BatchError(failures, **fields)
        finally:
            with contextlib.suppress(Error, ValueError):
                request.command("LOCAL:REQUEST:RESET_COMMAND_BUFFER")


class Variables:
    """The variables of a request: req.variables["a"] = "1", req.variables["a"], "a" in ...,
    del ..., get(), update(), clear(). Names ignore case and surrounding blanks. The request
    cannot list its variables, so this mapping cannot be iterated."""

    __iter__ = None  # the library has no command that lists variables

    def __init__(self, request):
        self._request = weakref.proxy(request)

    @staticmethod
    def _name(name):
        if not isinstance(name, str):
            raise TypeError("a variable name is str")
        if not name.strip(" \t\r\n"):
            raise KeyError(name)
        return name

    def __contains__(self, name):
        return self._request._query("LOCAL:VARIABLE:EXIST", name=self._name(name)) == "YES"

    def __getitem__(self, name):
        with self._request._lock:
            if name not in self:
                raise KeyError(name)
            # Stored back into the same variable, which leaves TZ_RESULT alone.
            return self._request.command("LOCAL:VARIABLE:GET", name=name, tz_var=name)

    def get(self, name, default=None):
        """The value of `name`, or `default` when there is no such variable."""
        try:
            return self[name]
        except KeyError:
            return default

    def __setitem__(self, name, value):
        self._request.command("LOCAL:VARIABLE:SET", name=self._name(name), value=value)

    def __delitem__(self, name):
        with self._request._lock:
            if name not in self:
                raise KeyError(name)
            self._request.command("LOCAL:VARIABLE:REMOVE", name=name)

    def update(self, other=(), /, **more):
        """Sets every variable of the mapping (or pairs) `other` and of the keywords."""
        items = other.items() if hasattr(other, "items") else other
        for name, value in itertools.chain(items, more.items()):
            self[name] = value

    def clear(self):
        """Removes every variable of the request, TZ_RESULT included."""
        self._request.command_raw("TZ_CMD=|LOCAL:VARIABLE:REMOVE|")
