"""Finding and loading the shared library, and the prototypes of its entry points.

The library is looked for, in this order: the path given to load_library(); the path in the
environment variable TZC_LIBRARY; the copy installed beside this package (the installed package
knows where its prefix keeps the library); the library by its SONAME through the system loader.
"""

import ctypes
import os
import sys
import threading

# The progress callback of the C API: int fn(void *user, int64_t done, int64_t total).
ProgressFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64)

if sys.platform == "win32":
    _SONAME = "tzc.dll"
else:
    _SONAME = "libtzc.so.0"

_lock = threading.Lock()
_lib = None
_path = None


def _installed_library():
    """The library of the prefix this package was installed into, when it is there."""
    try:
        from . import _location  # written at install time
    except ImportError:
        return None
    candidate = os.path.normpath(os.path.join(os.path.dirname(__file__), _location.LIBRARY))
    return candidate if os.path.exists(candidate) else None


def _declare(lib):
    """Sets the argument and result types of every entry point the package calls."""
    handle = ctypes.c_ssize_t  # TzHandle is intptr_t
    lib.TzOpenRequest.argtypes = [ctypes.c_char_p]
    lib.TzOpenRequest.restype = handle
    lib.TzCommand.argtypes = [handle, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int,
                              ctypes.POINTER(ctypes.c_int)]
    lib.TzCommand.restype = ctypes.c_int
    lib.TzCloseRequest.argtypes = [handle]
    lib.TzCloseRequest.restype = None
    lib.TzExitLib.argtypes = []
    lib.TzExitLib.restype = ctypes.c_int
    # Entry points a library older than this package may lack: looked up, never required at load.
    if hasattr(lib, "TzVersion"):
        lib.TzVersion.argtypes = []
        lib.TzVersion.restype = ctypes.c_char_p
    if hasattr(lib, "TzSetProgress"):
        lib.TzSetProgress.argtypes = [handle, ProgressFn, ctypes.c_void_p]
        lib.TzSetProgress.restype = ctypes.c_int
    if hasattr(lib, "TzCancel"):
        lib.TzCancel.argtypes = [handle]
        lib.TzCancel.restype = ctypes.c_int


def load_library(path=None):
    """Loads the tzc shared library and returns its ctypes handle.

    With `path`, that file is loaded (it must be the first load of the process, or the same
    file); without it, TZC_LIBRARY, the copy installed beside the package, then the system
    loader's libtzc.so.0 (tzc.dll on Windows). Raises OSError when the library cannot be loaded.
    """
    global _lib, _path
    with _lock:
        if path is None and _lib is not None:
            return _lib
        wanted = path or os.environ.get("TZC_LIBRARY") or _installed_library() or _SONAME
        if _lib is not None:
            if os.path.realpath(wanted) != os.path.realpath(_path):
                raise OSError(f"the tzc library is already loaded from {_path}, not {wanted}")
            return _lib
        try:
            lib = ctypes.CDLL(wanted)
        except OSError as e:
            raise OSError(f"cannot load the tzc library {wanted!r} ({e}); set TZC_LIBRARY to "
                          "its path") from e
        _declare(lib)
        _lib, _path = lib, wanted
        return lib


def library_path():
    """The file the library was loaded from (loading it if needed)."""
    load_library()
    return _path
