// tzcx.dll from JScript through cscript: every member of TZCX.TzcxCtrl.1 on the local commands,
// and the states a closed request, a failed open and a failed command leave. cscript ends with
// status 0 even when the script fails, so the last line counts the checks for the runner.
var passed = 0, failed = 0;
function check(name, condition) {
  if (condition) {
    passed++;
  } else {
    failed++;
    WScript.Echo("FAILED: " + name);
  }
}
function repeat(text, count) {
  return new Array(count + 1).join(text);
}
function set(name, value) {
  return "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|" + name + "| VALUE=|" + value + "|";
}
function get(name) {
  return "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|" + name + "|";
}
var nul = String.fromCharCode(0);

try {
  var c = new ActiveXObject("TZCX.TzcxCtrl.1");

  // A new control answers on the default local request.
  check("a new control runs a command", c.Command(set("a", "hello")) === 1);
  check("and reads it back", c.Command(get("a")) === 1 && c.TzResult === "hello");
  check("TzResult is a string", typeof c.TzResult === "string");

  // TzResult may be set.
  c.TzResult = "given";
  check("TzResult set", c.TzResult === "given");

  // A failed command empties TzResult; ERROR_INFO tells why.
  check("an unknown class fails", c.Command("TZ_CMD=|LOCAL:NO_SUCH_CLASS:GET|") === 0);
  check("a failed command empties TzResult", c.TzResult === "");
  check("the reason", c.Command("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|CODE|") === 1 &&
                          c.TzResult === "111");
  check("a command with a NUL inside fails", c.Command(get("a") + nul + "x") === 0 &&
                                                 c.TzResult === "");

  // Results longer than the first buffer arrive whole.
  var lengths = [1023, 1024, 2000, 100000];
  for (var i = 0; i < lengths.length; i++) {
    var big = repeat("x", lengths[i] - 1) + "z";
    check("set " + lengths[i] + " bytes", c.Command(set("big", big)) === 1);
    check("get " + lengths[i] + " bytes", c.Command(get("big")) === 1);
    check(lengths[i] + " bytes whole", c.TzResult.length === lengths[i] && c.TzResult === big);
  }

  // Text crosses in the system code page (Windows-1252 here): its characters come back, others
  // do not.
  check("code page text", c.Command(set("t", "\u00e9\u20ac")) === 1 && c.Command(get("t")) === 1 &&
                              c.TzResult === "\u00e9\u20ac");
  check("beyond the code page", c.Command(set("t", "\u4e2d")) === 1 &&
                                    c.Command(get("t")) === 1 && c.TzResult === "?");

  // OpenRequest drops the previous request.
  check("open", c.OpenRequest("") === 1);
  check("the new request is fresh", c.Command("TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|a|") === 1 &&
                                        c.TzResult === "NO");
  check("open with a server", c.OpenRequest("Server=|TZ.127.0.0.1:1081|") === 1);

  // A failed OpenRequest leaves the control without a request.
  check("set before the failed open", c.Command(set("a", "1")) === 1);
  check("a failed open", c.OpenRequest("Server=|127.0.0.1|" + nul + "User=|u|") === 0);
  check("no request after it", c.Command(get("a")) === 0 && c.TzResult === "");
  check("open again", c.OpenRequest("") === 1);
  check("the old request is gone", c.Command(get("a")) === 1 && c.TzResult === "");

  // After CloseRequest, Command gives 0 and TzResult is empty.
  check("set before close", c.Command(set("a", "kept")) === 1 && c.Command(get("a")) === 1 &&
                                c.TzResult === "kept");
  c.CloseRequest();
  check("command after close", c.Command(get("a")) === 0);
  check("TzResult empty after close", c.TzResult === "");
  c.CloseRequest();
  check("close twice", c.Command(get("a")) === 0);
  check("open after close", c.OpenRequest("") === 1 && c.Command(set("a", "2")) === 1);

  // Two controls own requests of their own.
  var d = new ActiveXObject("TZCX.TzcxCtrl.1");
  check("second control", d.Command(set("a", "other")) === 1);
  check("first unchanged", c.Command(get("a")) === 1 && c.TzResult === "2");
  d.CloseRequest();
  check("first still open", c.Command(get("a")) === 1 && c.TzResult === "2");
} catch (e) {
  failed++;
  WScript.Echo("FAILED: exception " + e.number + " " + e.message);
}
WScript.Echo(passed + " passed, " + failed + " failed");
