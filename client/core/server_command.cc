// The command-string parser and the derivation of the command triple.
#include "core/server_command.h"

#include "base/text.h"

namespace {

// Applies #variable substitution to one piece of a value.
void Substitute(std::string& piece, const TzKeyedStringList& variables) {
  // Normalisation never creates a '#', so a piece without one is always used unchanged.
  if (piece.find('#') == std::string::npos) return;
  std::string key = NormalizedUpper(piece);
  if (key.size() < 2 || key[0] != '#') return;
  if (key[1] == '#') {
    piece.erase(piece.find('#'), 1);
    return;
  }
  piece = variables.Get(std::string_view(key).substr(1));
}

// Position of the delimiter that closes a piece starting at the front of `rest`, or npos. A
// doubled delimiter is an escaped one and does not close.
size_t FindClosing(std::string_view rest, char delimiter) {
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != delimiter) continue;
    if (i + 1 < rest.size() && rest[i + 1] == delimiter) {
      ++i;
      continue;
    }
    return i;
  }
  return std::string_view::npos;
}

}  // namespace

void TzServerCommand::Reset() {
  service.clear();
  className.clear();
  command.clear();
  inContainer.clear();
  outContainer.clear();
  language.clear();
  error.Reset();
  params.Clear();
}

void TzServerCommand::Parse(const char* text, const TzKeyedStringList* variables) {
  if (text == nullptr) {
    params.Clear();
    return;
  }
  Parse(std::string_view(text), variables);
}

void TzServerCommand::Parse(std::string_view text, const TzKeyedStringList* variables) {
  params.Clear();
  std::string_view rest = text;
  std::string piece;
  while (true) {
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view raw_name = TrimBlanksView(rest.substr(0, equals));
    rest = TrimBlanksView(rest.substr(equals + 1));
    if (rest.empty()) return;
    const char delimiter = rest.front();
    rest.remove_prefix(1);

    std::string value;
    while (true) {
      if (rest.empty()) return;  // the parameter is dropped and parsing ends
      const size_t closing = FindClosing(rest, delimiter);
      if (closing == std::string_view::npos) return;
      piece.assign(rest.substr(0, closing));
      UnescapeDoubled(piece, delimiter);
      if (variables != nullptr) Substitute(piece, *variables);
      value += piece;
      rest = TrimBlanksView(rest.substr(closing + 1));
      if (rest.empty() || rest.front() != '+') break;
      rest.remove_prefix(1);
      const size_t next = rest.find(delimiter);
      if (next == std::string_view::npos) break;  // '+' without a delimiter ends the value
      rest.remove_prefix(next + 1);
    }

    std::string name = NormalizedUpper(raw_name);
    if (!name.empty()) params.Set(name, value);
  }
}

void TzServerCommand::DeriveTriple() {
  const std::string& cmd = params.Get("TZ_CMD");
  if (!cmd.empty()) {
    std::string_view head = cmd;
    size_t colon = head.rfind(':');
    if (colon == std::string_view::npos) {
      command.assign(head);
      className.clear();
      service.clear();
    } else {
      command.assign(head.substr(colon + 1));
      head = head.substr(0, colon);
      colon = head.rfind(':');
      if (colon == std::string_view::npos) {
        className.assign(head);
        service.clear();
      } else {
        className.assign(head.substr(colon + 1));
        service.assign(head.substr(0, colon));
      }
    }
  } else {
    service = params.Get("TZ_SERVICE");
    className = params.Get("TZ_CLASS");
    command = params.Get("TZ_COMMAND");
  }
  NormalizeBlanks(service, true);
  NormalizeBlanks(className, true);
  NormalizeBlanks(command, true);
  if (service.empty() && className.empty() && command.empty()) {
    service = "SYSTEM";
    className = "MISC";
    command = "NOP";
  } else if (service.empty()) {
    service = "SYSTEM";
  }

  inContainer = params.Get("TZ_CONTAINER");
  outContainer = inContainer;
  if (params.Exists("TZ_IN_CONTAINER")) inContainer = params.Get("TZ_IN_CONTAINER");
  if (params.Exists("TZ_OUT_CONTAINER")) outContainer = params.Get("TZ_OUT_CONTAINER");
  language = params.Get("TZ_LANGUAGE");

  for (std::string* field : {&service, &className, &command, &language}) {
    NormalizeBlanks(*field);
    ToUpperText(*field);
  }
  for (std::string* field : {&inContainer, &outContainer}) {
    NormalizeBlanks(*field);
    ToLowerText(*field);
  }
  // One pass over the (few) parameters instead of one lookup per reserved name.
  params.RemoveIf([](const std::string& key) {
    if (!key.starts_with("TZ_")) return false;
    const std::string_view rest = std::string_view(key).substr(3);
    return rest == "SERVICE" || rest == "CLASS" || rest == "COMMAND" || rest == "IN_CONTAINER" ||
           rest == "OUT_CONTAINER" || rest == "LANGUAGE";
  });
}
