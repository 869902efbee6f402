"""tzc: the client library of the application server, from Python.

A thin layer over the C library libtzc.so (tzc.dll) through ctypes: no compiler needed. A
Request is opened from a connect string and runs command strings, each naming a service, a
class and a command with named parameters. Commands of the service LOCAL run inside the
library (variables, local objects, tables); every other command goes to the server.

    import tzc

    with tzc.Request(server="127.0.0.1:1081", user="ann", password="secret") as req:
        req.command("LOCAL:VARIABLE:SET", name="greeting", value="Hello | world")
        print(req.command("LOCAL:VARIABLE:GET", name="greeting"))  # Hello | world
        print(req.command("APP:ORDERS:LIST", customer="Zoë"))       # a server command
        try:
            req.command("APP:ORDERS:CANCEL", order="4711")
        except tzc.Error as e:
            print(e.code, e.cls, e.info, e.description, e.detail)

What the package does for you:
  - quoting: parameter values are written so that any text arrives as given (`|` doubled,
    `#` never taken for a variable); tzc.quote() and tzc.command_text() show the text sent;
  - results: the whole text, however long (no buffer size to choose);
  - errors: a failed command raises tzc.Error carrying the request error (.code, .service,
    .cls, .info, .description, .detail); tzc.Cancelled when it was cancelled;
  - text: str both ways (the request is opened with Unicode="YES", so the library gets UTF-8);
    binary objects as bytes (Request.set_binary, get_binary, send_bytes, get_bytes);
  - helpers: Request.variables (a mapping), Request.batch() (commands sent together, raising
    tzc.BatchError with the failed ones), Request.send_file() and get_file(), a progress
    callback (Request.set_progress) and Request.cancel() from another thread.

Threads: any thread may use any request; commands on one request run one at a time, different
requests in parallel, and the GIL is released while the library works.

The library is found through tzc.load_library(path), else the environment variable
TZC_LIBRARY, else the copy installed with this package, else libtzc.so.0 on the loader's path.
The command reference is doc/commands.md of the tzc sources (/usr/share/doc/tzc when installed).
"""

from ._errors import BatchError, Cancelled, Error
from ._library import library_path, load_library
from ._request import SCRATCH_VARIABLE, Batch, Request, Variables
from ._text import command_text, quote

__version__ = "0.1.0"

__all__ = ["Request", "Batch", "Variables", "Error", "Cancelled", "BatchError", "version",
           "quote", "command_text", "load_library", "library_path", "SCRATCH_VARIABLE"]

for _cls in (Request, Batch, Variables):
    _cls.__module__ = "tzc"
del _cls


def version():
    """The version of the loaded tzc library, e.g. "0.1.0" (TzVersion of the C API)."""
    lib = load_library()
    if not hasattr(lib, "TzVersion"):
        raise NotImplementedError(f"{library_path()} has no TzVersion")
    return lib.TzVersion().decode("ascii", "replace")
