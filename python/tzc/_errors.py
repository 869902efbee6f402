"""The exceptions of the package."""

# Texts of DETAIL with which the library reports a command stopped by the caller.
_STOPPED_DETAILS = ("cancelled", "aborted by the caller")


class Error(Exception):
    """A command failed: the request error, as REQUEST:ERROR_INFO reads it back.

    Attributes:
      code         the error code (int); -1 when the library refused the call itself
      service      the service that raised it ("LOCAL" for errors of the library)
      cls          its class ("REQUEST", "OBJECT", or the server's class)
      info         what failed (a parameter, an object name, the server text)
      description  the message of the code
      detail       why, in words, where the library knows more than the code ("connection
                   refused", "cancelled"); often empty
      command      the command string that failed (passwords included: mind where you log it)
    """

    def __init__(self, code=0, service="", cls="", info="", description="", detail="",
                 command=""):
        self.code = code
        self.service = service
        self.cls = cls
        self.info = info
        self.description = description
        self.detail = detail
        self.command = command
        super().__init__(code, service, cls, info, description, detail)

    def __str__(self):
        text = f"{self.service}:{self.cls} {self.code}"
        for extra in (self.description, self.info, self.detail):
            if extra:
                text += f" - {extra}"
        return text

    def __repr__(self):
        return (f"{type(self).__name__}(code={self.code!r}, service={self.service!r}, "
                f"cls={self.cls!r}, info={self.info!r}, description={self.description!r}, "
                f"detail={self.detail!r})")


class Cancelled(Error):
    """The command was stopped by Request.cancel() or by a progress callback that asked to
    stop (DETAIL "cancelled" or "aborted by the caller"). The request stays usable."""


class BatchError(Error):
    """A batch failed. The fields are those of the request error (REQUEST 107 when commands
    failed at the server, or the error of the exchange itself); `failures` lists the commands
    that failed, each an Error (or Cancelled) whose `index` is its position in the batch,
    counted from 0 in the order the commands were added."""

    def __init__(self, failures=(), **fields):
        super().__init__(**fields)
        self.failures = list(failures)

    def __str__(self):
        text = super().__str__()
        if self.failures:
            text += "; failed: " + ", ".join(f"[{e.index}] {e}" for e in self.failures)
        return text


def make_error(fields, command=""):
    """The exception for the request error `fields` (a dict of the six fields)."""
    kind = Cancelled if fields.get("detail") in _STOPPED_DETAILS else Error
    return kind(command=command, **fields)


for _cls in (Error, Cancelled, BatchError):
    _cls.__module__ = "tzc"
