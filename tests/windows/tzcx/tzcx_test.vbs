' tzcx.dll from VBScript through cscript: every member of TZCX.TzcxCtrl.1 and the edge cases of
' the control's request. cscript ends with status 0 even when the script fails, so the last line
' counts the checks for the runner (a script that stops early never prints it).
Option Explicit
Dim passed, failed
passed = 0
failed = 0

Sub Check(name, condition)
  If condition Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAILED: " & name
  End If
End Sub

Function SetVar(name, value)
  SetVar = "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|" & name & "| VALUE=|" & value & "|"
End Function

Function GetVar(name)
  GetVar = "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|" & name & "|"
End Function

Dim c, big, ok
Set c = CreateObject("TZCX.TzcxCtrl.1")

' A new control answers on the default local request.
Check "a new control runs a command", c.Command(SetVar("a", "hello")) = 1
Check "and reads it back", c.Command(GetVar("a")) = 1
Check "its result", c.TzResult = "hello"
Check "Command gives a 16-bit integer", VarType(c.Command(GetVar("a"))) = vbInteger
Check "OpenRequest gives a 16-bit integer", VarType(c.OpenRequest("")) = vbInteger

' TzResult may be set.
c.TzResult = "given"
Check "TzResult set", c.TzResult = "given"

' A failed command empties TzResult.
Check "an unknown command fails", c.Command("TZ_CMD=|LOCAL:VARIABLE:NO_SUCH_COMMAND|") = 0
Check "a failed command empties TzResult", c.TzResult = ""
Check "the reason", c.Command("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|CODE|") = 1
Check "is REQUEST 110", c.TzResult = "110"

' A result of 2000 bytes arrives whole.
big = String(1999, "x") & "z"
Check "set 2000 bytes", c.Command(SetVar("big", big)) = 1
Check "get 2000 bytes", c.Command(GetVar("big")) = 1
Check "2000 bytes whole", Len(c.TzResult) = 2000 And c.TzResult = big

' Text in the system code page (Chr takes its numbers from there: é and the euro sign in
' Windows-1252).
Check "code page text", c.Command(SetVar("t", Chr(233) & Chr(128))) = 1
Check "comes back", c.Command(GetVar("t")) = 1 And c.TzResult = Chr(233) & Chr(128)

' A failed OpenRequest leaves no request; the previous one is gone too.
Check "set before the failed open", c.Command(SetVar("a", "1")) = 1
Check "a failed open", c.OpenRequest("Server=|127.0.0.1|" & Chr(0) & "User=|u|") = 0
Check "no request after it", c.Command(GetVar("a")) = 0
Check "and an empty result", c.TzResult = ""
Check "open again", c.OpenRequest("Server=|TZ.127.0.0.1:1081|") = 1
ok = c.Command(GetVar("a")) = 1
Check "the old request is gone", ok And c.TzResult = ""

' After CloseRequest, Command gives 0 and TzResult is empty.
Check "set before close", c.Command(SetVar("a", "kept")) = 1
Check "read before close", c.Command(GetVar("a")) = 1 And c.TzResult = "kept"
c.CloseRequest
Check "command after close", c.Command(GetVar("a")) = 0
Check "TzResult empty after close", c.TzResult = ""
c.CloseRequest
Check "open after close", c.OpenRequest("") = 1
Set c = Nothing

WScript.Echo passed & " passed, " & failed & " failed"
