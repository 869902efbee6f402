// The machine environment of Windows: the values TAMZO and PATH of the registry key that holds
// it, then the settings broadcast, so that programs that listen (the shell) take the new values
// without a restart.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <string>

#include "installer/machine_environment.h"
#include "installer/wide_win.h"

namespace installer {
namespace {

constexpr wchar_t kEnvironmentKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// Separates the directories of PATH.
constexpr char kPathListSeparator = ';';
// How long the broadcast waits for each window that answers; hung windows are skipped.
constexpr UINT kBroadcastTimeoutMs = 5000;
// A value longer than this is not a PATH anyone wrote (the system's limit for a value is far
// above what a PATH holds); reading stops there instead of following a growing value forever.
constexpr DWORD kLongestValueBytes = 1u << 20;

// An open registry key, closed when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

enum class Read { kValue, kMissing, kFailed };

// Reads a string value (REG_SZ or REG_EXPAND_SZ) as it is stored: %NAME% stays unexpanded, so
// writing it back changes nothing but what the installer changes. Any length is read whole.
Read ReadString(HKEY key, const wchar_t* name, std::wstring* value, DWORD* type) {
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  for (;;) {
    if (status == ERROR_FILE_NOT_FOUND) return Read::kMissing;
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return Read::kFailed;
    if (*type != REG_SZ && *type != REG_EXPAND_SZ) return Read::kFailed;
    if (size > kLongestValueBytes) return Read::kFailed;
    std::wstring units(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(units.size() * sizeof(wchar_t));
    status =
        RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(units.data()), &got);
    if (status == ERROR_MORE_DATA) {  // it grew meanwhile: ask again
      size = got;
      continue;
    }
    if (status != ERROR_SUCCESS) continue;  // handled above
    if (*type != REG_SZ && *type != REG_EXPAND_SZ) return Read::kFailed;
    // A stored string need not end in NUL, or may end in several.
    units.resize(got / sizeof(wchar_t));
    while (!units.empty() && units.back() == L'\0') units.pop_back();
    *value = std::move(units);
    return Read::kValue;
  }
}

bool WriteString(HKEY key, const wchar_t* name, const std::wstring& value, DWORD type) {
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
         ERROR_SUCCESS;
}

}  // namespace

const char* const kDefaultDestination = "c:\\tamzo";
const char* const kServerProgramName = "tzs.exe";
const char* const kEnvironmentUsage =
    "  The machine environment is the registry key HKEY_LOCAL_MACHINE\\SYSTEM\\\n"
    "  CurrentControlSet\\Control\\Session Manager\\Environment.\n";

std::string MachineEnvironmentLocation() {
  return "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
}

std::optional<std::string> ProcessVariable(const char* name) {
  const std::wstring wide_name = Wide(name);
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return Narrow(value, wcslen(value));
}

void PrepareConsole() {
  // Fails harmlessly when there is no console (input and output redirected).
  SetConsoleCP(CP_UTF8);
  SetConsoleOutputCP(CP_UTF8);
}

bool RecordInstallation(const std::string& location, const std::string& place,
                        const std::string& old_bin, const std::string& new_bin,
                        std::string* failure) {
  *failure = "cannot update the machine environment " + location;
  Key key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.out(),
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // PATH is read before anything is written: a PATH that cannot be read is left alone, never
  // replaced by the new entry alone.
  std::wstring path;
  DWORD path_type = REG_EXPAND_SZ;
  const Read path_read = ReadString(key.get(), L"PATH", &path, &path_type);
  if (path_read == Read::kFailed) return false;
  // TAMZO is a plain string, unless an earlier one was expandable: that type is kept.
  std::wstring previous;
  DWORD tamzo_type = REG_SZ;
  if (ReadString(key.get(), L"TAMZO", &previous, &tamzo_type) != Read::kValue) tamzo_type = REG_SZ;
  const std::string updated =
      UpdatedPath(Narrow(path.data(), path.size()), old_bin, new_bin, kPathListSeparator);
  if (!WriteString(key.get(), L"TAMZO", Wide(place), tamzo_type) ||
      !WriteString(key.get(), L"PATH", Wide(updated), REG_EXPAND_SZ)) {
    return false;
  }
  // Top-level windows learn of the change; a hung one is skipped, and each has a time limit,
  // so the installer cannot hang here.
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                      SMTO_ABORTIFHUNG, kBroadcastTimeoutMs, &answer);
  failure->clear();
  return true;
}

}  // namespace installer
