// The console dialogue of tzinstall, step by step as users and their scripts know it: every
// prompt and message text here is part of the program's interface.
#include "installer/install_program.h"

#include <string_view>

#include "base/file_util.h"
#include "base/platform.h"
#include "base/text.h"
#include "installer/installer_text.h"
#include "installer/machine_environment.h"
#include "installer/server_program.h"
#include "installer/tz_package.h"

namespace {

// Longest answer taken from the console; the rest of a longer line is dropped.
constexpr size_t kAnswerLimit = 2047;
constexpr std::string_view kProgramName = "tzinstall";
constexpr std::string_view kCorePackage = "tamzo_core.pkg";
constexpr std::string_view kWindowPackage = "tamzo_window.pkg";
constexpr char kSeparator = platform::kPathSeparator;
constexpr std::string_view kBinDirectory = "Bin";
// The server leaves this file in its Bin directory while it runs.
constexpr std::string_view kRunningMarker = "tamzo.run";

// The Bin directory of an installation, or a file in it.
std::string InBin(const std::string& place, std::string_view name = {}) {
  std::string path = place + kSeparator + std::string(kBinDirectory);
  if (!name.empty()) path += kSeparator + std::string(name);
  return path;
}

class Dialogue {
 public:
  explicit Dialogue(const InstallerSettings& settings) : s_(settings) {}
  int Run();

 private:
  void Print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), s_.out);
    std::fflush(s_.out);
  }

  // One console line, its line feed removed. False at the end of input with nothing read.
  bool ReadAnswer(std::string* answer) {
    answer->clear();
    int c;
    bool any = false;
    while ((c = std::getc(s_.in)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (answer->size() < kAnswerLimit) answer->push_back(static_cast<char>(c));
    }
    return any;
  }

  void WaitForEnter() {
    std::string ignored;
    (void)ReadAnswer(&ignored);
  }

  int Failed(std::string_view message) {
    Print(message);
    Print("\n\nInstallation failed\n");
    Print("\n\nPress enter to continue");
    WaitForEnter();
    return -1;
  }

  // The directory the program was started from, ending in a separator.
  std::string InstallerDirectory() const {
    std::string lower = s_.program_path;
    ToLowerText(lower);
    const size_t at = lower.rfind(kProgramName);
    std::string directory = at == std::string::npos ? std::string() : s_.program_path.substr(0, at);
    if (directory.empty()) directory = CurrentDirectory();
    AppendBackslash(directory);
    return directory;
  }

  const InstallerSettings& s_;
};

bool IsQuit(const std::string& answer) { return !answer.empty() && ToUpperAscii(answer[0]) == 'Q'; }

int Dialogue::Run() {
  const std::string directory = InstallerDirectory();
  Print("\n\nTAMZO server installation");

  std::string core = directory + std::string(kCorePackage);
  if (!FileExists(core)) core = directory + ".." + kSeparator + std::string(kCorePackage);
  const std::string window = directory + std::string(kWindowPackage);
  if (!FileExists(core)) return Failed("\nCannot find " + core + " package");
  if (!FileExists(window)) return Failed("\nCannot find " + window + " package");

  const std::string previous = s_.tamzo.value_or("");
  // Blanks inside a folder name are part of it: only blanks at the ends are dropped.
  std::string previous_place = previous;
  installer::TrimPathBlanks(previous_place);
  installer::RemoveTrailingSeparators(previous_place);
  const std::string default_destination =
      previous_place.empty() ? std::string(installer::kDefaultDestination) : previous_place;

  Print("\nChecking server...");
  if (!previous.empty() && FileExists(InBin(previous, kRunningMarker))) {
    return Failed(
        "\nThe TAMZO service is running (or has not been stopped correctly)"
        "\nPlease stop it and restart the installation");
  }

  std::string destination;
  for (;;) {
    Print("\n\nPlease enter TAMZO destination directory (" + default_destination + ") => ");
    std::string answer;
    // The end of the console input is a refusal: nothing is installed unasked.
    if (!ReadAnswer(&answer) || IsQuit(answer)) return -1;
    installer::TrimPathBlanks(answer);
    installer::RemoveTrailingSeparators(answer);
    const std::string candidate = answer.empty() ? default_destination : answer;
    Print("\n\nConfirm destination directory " + candidate + " (y/n/q) => ");
    if (!ReadAnswer(&answer) || IsQuit(answer)) return -1;
    if (answer.empty() || ToUpperAscii(answer[0]) == 'Y') {
      destination = candidate;
      break;
    }
  }
  const bool changed_location = destination != previous_place;

  Print("\n\nInstalling TAMZO in " + destination + " directory");
  Print("\nThis may take a few minutes...");
  TzPackage package(s_.out);
  if (!package.Install(core, destination, true) || !package.Install(window, destination, true)) {
    return Failed("\nError: " + package.ErrorText());
  }

  Print("\nUpdating environment...");
  std::string place = destination;
  if (!place.empty() && (place.back() == '/' || place.back() == '\\')) place.pop_back();
  std::string failure;
  if (!installer::RecordInstallation(s_.environment, place, InBin(default_destination),
                                     InBin(destination), &failure)) {
    return Failed("\nError: " + failure);
  }

  Print("\nRegistering the Tamzo service...");
  const std::string server = InBin(destination, installer::kServerProgramName);
  if (changed_location) (void)RunServerProgram(server, "-z");
  if (!RunServerProgram(server, "-i")) {
    return Failed("\nError: cannot register the Tamzo service)");
  }

  Print("\n\nInstallation terminated successfully\n");
  if (changed_location) Print("\n\nPLEASE RESTART YOUR COMPUTER FOR TERMINATING THE INSTALLATION");
  Print("\n\nPress enter to continue");
  WaitForEnter();
  return 0;
}

}  // namespace

int RunInstaller(const InstallerSettings& settings) {
  Dialogue dialogue(settings);
  return dialogue.Run();
}
