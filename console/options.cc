// tzd's option reader and what it makes of the options: the connect string, the session type,
// the attach command and the command of the second thread.
#include "options.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace tzd {
namespace {

// Wraps a value in `delimiter`, doubling any delimiter inside it: the command-string grammar
// reads a doubled delimiter as the character itself, so a value can never end early and add
// parameters of its own.
std::string Quote(const std::string& value, char delimiter) {
  std::string out(1, delimiter);
  // Each delimiter in the value is written twice. For example, Quote("a|b", '|') gives "|a||b|",
  // and Quote("", '"') gives two quote marks with nothing between.
  for (char c : value) {
    out += c;
    if (c == delimiter) out += c;
  }
  out += delimiter;
  return out;
}

// Only the ASCII letters a to z change; every other byte, including the bytes of UTF-8 text,
// passes through unchanged, whatever the locale.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// A decimal integer as the C library's atoi reads it (optional sign, digits, anything after
// ignored), kept within int instead of overflowing.
int ReadDecimal(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // At most one sign is read, and only at the very start; text with no digits after it yields 0,
  // so "", "-" and "abc" all give 0, and "12abc" gives 12.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Once the digits pass INT_MAX, the value is pinned at INT_MAX + 1 and reading stops, so value
    // * 10 can never overflow long long. That same value lets "-2147483648" come out as INT_MIN
    // while "99999999999" comes out as INT_MAX.
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;
      break;
    }
  }
  if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// An option as the usage line shows it, and its description lines; HelpText indents the first by
// 10 blanks and each description line by 13.
struct HelpOption {
  const char* option;
  std::vector<const char*> lines;
};

const std::vector<HelpOption>& HelpOptions() {
  // Built once, on the first call, and kept for the life of the program.
  static const std::vector<HelpOption> options = {
      {"-s <session ID>",
       {"Tamzo session to attach. If not provided, a new session is created.",
        "Instead of a session ID a value \"next:type\" can be given. At this",
        "time tzd connects to the next session of the given type. Type can",
        "be one of: any, client, web, webs, xml, soap, transaction,",
        "scheduler, named, listener, thread, internal, mq.",
        "\"-s next\" is the same as \"s next:any\""}},
      {"-l <debug level>", {"Debug level. This can be 1, 2 or 3.", "The default is 1."}},
      {"-p <TAMZO http port>",
       {"This is the TCP/IP port of the TAMZO Http local server.", "The default is 1081."}},
      {"-a <application name>",
       {"Name of the TAMZO application to connect.",
        "This parameter has meaning only when a session ID is not given.",
        "The default is tzdef. If \"-s next\" is used and -a parameter is",
        "not given tzd will connect the next given type session whatever the", "application."}},
      {"-u <user name>",
       {"Application user name.", "This parameter has meaning only when -s parameter is not used.",
        "The default is tzdef."}},
      {"-w <user password>",
       {"User password.", "This parameter has meaning only when -s parameter is not used."}},
      {"-o <open procedure!close procedure>",
       {"Name of the session open and close procedures. The open and close",
        "procedure names are separated by the ! character. If one is omitted",
        "or if the -o parameter is not provided TAMZO uses session_open and",
        "session_close as default names.",
        "This parameter has meaning only when -s parameter is not used."}},
      {"-r <procedure>",
       {"Name of Tamzo procedure.",
        "If this parameter is provided, tzd requests tamzo to execute the", "given procedure.",
        "This parameter is not used when the next session is to be attached."}},
      {"-z <tamzo command>",
       {"Tamzo command.", "If this parameter is provided, tzd requests tamzo to execute the",
        "given command. This parameter has priority on the -r parameter (-r", "is then ignored).",
        "This parameter is not used when the next session is to be attached."}},
      {"-c",
       {"No close option. If this option is given, tzd doesn't close the",
        "TAMZO session when exiting.", "The default is to close the session.",
        "This parameter has meaning only when -s parameter is not used."}},
      {"-h", {"Display help."}},
  };
  return options;
}

}  // namespace

std::string NormalizeOptionValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  // Example: "  a\t\tb \r\n" gives "a b". The leading blanks are skipped, each tab becomes a blank
  // that collapses into the one before it, the carriage return is dropped, and the line feed's
  // blank is removed at the end.
  for (char c : value) {
    if (c == '\r') continue;
    if (c == '\t' || c == '\n') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;  // leading blanks and runs
    out += c;
  }
  // Runs are already collapsed, so at most one trailing blank can be left here.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::optional<std::string> FindOption(const Arguments& args, char letter, bool takes_value) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-" alone and arguments without a leading '-' never match; "-sx" matches 's' and, with no
    // value needed, counts as the bare option.
    if (arg.size() < 2 || arg[0] != '-' || arg[1] != letter) continue;
    if (!takes_value) return std::string();
    // An empty next argument is taken as a value (the empty string), so only a following option,
    // or nothing at all, makes the option absent.
    if (i + 1 >= args.size() || (!args[i + 1].empty() && args[i + 1][0] == '-'))
      return std::nullopt;
    return NormalizeOptionValue(args[i + 1]);
  }
  return std::nullopt;
}

bool WantsHelp(const Arguments& args) {
  if (args.empty()) return true;
  // compare also matches "-help" or "-hx", but only when that is the sole argument.
  if (args.size() == 1 && args[0].compare(0, 2, "-h") == 0) return true;
  // "--help" is no option of tzd's, and must never reach the server as one.
  if (std::find(args.begin(), args.end(), "--help") != args.end()) return true;
  // A -m given with no value counts as absent, so it does not ask for help.
  std::optional<std::string> mode = FindOption(args, 'm', true);
  return mode && Upper(*mode) != "CONSOLE";
}

std::string HelpText() {
  std::string text = "\n\nUtility for debugging Tamzo sessions";
  text += "\nversion : ";
  text += "1.00";
  text += "\n\n\nusage: tzd [options]";
  text += "\n\noptions:";
  for (const HelpOption& option : HelpOptions()) {
    text += "\n" + std::string(10, ' ') + option.option;
    for (const char* line : option.lines) text += "\n" + std::string(13, ' ') + line;
  }
  text += "\n\n";
  return text;
}

bool WantsVersion(const Arguments& args) {
  // Help wins: "--version" together with anything that asks for help shows the help.
  return std::find(args.begin(), args.end(), "--version") != args.end() && !WantsHelp(args);
}

Settings ReadSettings(const Arguments& args) {
  Settings s;
  // An absent option gives "", so every text setting left out stays empty.
  auto value = [&](char letter) { return FindOption(args, letter, true).value_or(""); };
  s.session = Upper(value('s'));
  s.level = ReadDecimal(value('l'));
  // Zero and negative levels become 1, as does a missing -l; there is no upper bound here, so "-l
  // 7" stays 7.
  if (s.level < 1) s.level = 1;
  s.port = Upper(value('p'));
  s.application = value('a');
  s.user = value('u');
  s.password = value('w');
  std::string procedures = value('o');
  // With no '!', substr(0, npos) takes the whole value as the open procedure and the close one
  // stays empty. With "a!b!c", open is "a" and close is "b!c".
  size_t bang = procedures.find('!');
  s.open_procedure = procedures.substr(0, bang);
  if (bang != std::string::npos) s.close_procedure = procedures.substr(bang + 1);
  s.procedure = value('r');
  s.command = value('z');
  s.no_close = FindOption(args, 'c', false).has_value();
  return s;
}

Plan MakePlan(const Settings& s) {
  Plan plan;
  plan.level = s.level;
  plan.no_close = s.no_close;
  plan.command = s.command;
  // -z wins; -r is used only when -z is missing or empty.
  if (plan.command.empty() && !s.procedure.empty())
    plan.command = "TZ_PROC=" + Quote(s.procedure, '|');

  const std::string& port = s.port.empty() ? std::string(kDefaultPort) : s.port;
  plan.connect = "Server=" + Quote("127.0.0.1:" + port, '"') +
                 " ConnectionTimeOut=" + Quote(kConnectionTimeOut, '"');

  std::string session = s.session;
  if (!session.empty()) {
    // -s is already upper-cased, so "next:web" arrives as "NEXT:WEB" and gives the type "WEB".
    // Both searches look anywhere in the value, so any value containing NEXT takes the
    // next-session path.
    size_t next = session.find("NEXT:");
    if (next != std::string::npos) {
      plan.type = session.substr(next + 5);
      // "next:" with no type means any type, as plain "next" does.
      if (plan.type.empty()) plan.type = "ANY";
      session.clear();
      // A session reached through "next" was not created by tzd, so it is always left open.
      plan.no_close = true;
    } else if (session.find("NEXT") != std::string::npos) {
      plan.type = "ANY";
      session.clear();
      plan.no_close = true;
    }
  }
  if (!session.empty()) {
    plan.connect += " Session=" + Quote(session, '"');
    plan.no_close = true;  // a session tzd did not create is never closed by it
  }
  // When -a is given, -u, -w and -o are not added; they are added only when there is no
  // application and no next type.
  if (!s.application.empty()) {
    plan.connect += " Application=" + Quote(s.application, '"');
  } else if (plan.type.empty()) {
    const std::pair<const char*, const std::string*> keys[] = {{"User", &s.user},
                                                               {"Password", &s.password},
                                                               {"Open", &s.open_procedure},
                                                               {"Close", &s.close_procedure}};
    for (const auto& [key, text] : keys)
      if (!text->empty()) plan.connect += std::string(" ") + key + "=" + Quote(*text, '"');
  }
  // A new session is made only when neither a session id nor a type is left.
  plan.new_session = session.empty() && plan.type.empty();
  return plan;
}

std::string AttachCommand(long long pid, const std::string& type, int level) {
  // Example: AttachCommand(42, "", 1) gives TZ_CMD=|SESSION:ATTACH_CONSOLE| PID=|42| TYPE=||
  // LEVEL=|1|. An empty type still takes part, as "||".
  return "TZ_CMD=|SESSION:ATTACH_CONSOLE| PID=|" + std::to_string(pid) +
         "| TYPE=" + Quote(type, '|') + " LEVEL=|" + std::to_string(level) + "|";
}

std::string ConsolePath(const char* tmpdir, long long pid, long long handle) {
  // Example: ConsolePath(nullptr, 42, 7) gives "/tmp/tz-console-42-7"; an empty TMPDIR falls back
  // to /tmp as well.
  std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  return dir + "/tz-console-" + std::to_string(pid) + "-" + std::to_string(handle);
}

}  // namespace tzd
