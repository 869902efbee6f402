// The module of tzcx.dll: its entry points (class objects, unloading, self-registration), the
// class factory of its two classes and the string conversions every member uses.
#include <climits>
#include <new>
#include <string>

#include "tzcx_com.h"
#include "tzcx_resource.h"

// Class id of the property page; DllGetClassObject matches requests against it and registration
// writes it, beside CLSID_Tzcx for the control.
extern "C" const CLSID CLSID_TzcxPropPage = {
    0x3a9e97c3, 0x2a8a, 0x4dcc, {0xbd, 0xd7, 0xba, 0xb0, 0x4b, 0x33, 0x13, 0x99}};

namespace tzcx {

// DllMain sets this on process attach. String loading, the module path, the dialog resource and
// dialog creation all read it, so none of them can work before the DLL is attached.
HINSTANCE g_module = nullptr;

namespace {

// Count of outstanding references that keep the DLL loaded, such as class-factory references and
// server locks. It is changed only through the interlocked calls below, and DllCanUnloadNow
// answers S_OK only when it is zero.
LONG g_module_refs = 0;

// Registration writes these program ids under HKEY_CLASSES_ROOT and unregistration deletes the
// same names, so both paths use these constants.
constexpr wchar_t kControlProgId[] = L"TZCX.TzcxCtrl.1";
constexpr wchar_t kPageProgId[] = L"TZCX.TzcxPropPage.1";
// OLEMISC_RECOMPOSEONRESIZE | CANTLINKINSIDE | INSIDEOUT | INVISIBLEATRUNTIME |
// SETCLIENTSITEFIRST
constexpr wchar_t kMiscStatus[] = L"132241";
// Version that UnRegisterTypeLib is asked to remove; it must agree with the version the type
// library carries, or that registration is left behind.
constexpr WORD kLibraryMajor = 1;
constexpr WORD kLibraryMinor = 0;

// Creates nothing itself: CreateInstance forwards to the function given at construction. The two
// instances below live as long as the module and hand out pointers to themselves.
class ClassFactory final : public IClassFactory {
 public:
  using Create = HRESULT (*)(REFIID, void**);
  explicit ClassFactory(Create create) : create_(create) {}

  // Answers only IUnknown and IClassFactory. It clears *object first, so the caller sees null on
  // E_NOINTERFACE. On success the added module reference is dropped by the caller's Release.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // The factories are static: their references only keep the module loaded.
  STDMETHODIMP_(ULONG) AddRef() override {
    AddModuleRef();
    return 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    ReleaseModuleRef();
    return 1;
  }
  // Aggregation is refused. Otherwise the creation function both builds the object and queries it
  // for `iid`.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(iid, object);
  }
  // Each lock is one module reference, so while any lock is held DllCanUnloadNow answers S_FALSE;
  // locks and unlocks are expected in pairs.
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      AddModuleRef();
    } else {
      ReleaseModuleRef();
    }
    return S_OK;
  }

 private:
  Create create_;
};

ClassFactory g_control_factory(&CreateControl);
ClassFactory g_page_factory(&CreatePropertyPage);

// Braced GUID text as registry key names use it: 38 characters plus the terminator fit in 40.
std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// GetModuleFileNameW truncates and returns the buffer size when the path does not fit, so n equal
// to the size means grow and retry. A 300-character path gives n=260 in the first buffer; the
// buffer doubles to 520, and the second call returns 300, which is kept. At 32768 it gives up.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    // An empty path makes DllRegisterServer fail with SELFREG_E_CLASS.
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return L"";
    path.resize(path.size() * 2);
  }
}

// Sets a value (default when `name` is null) of a key under HKEY_CLASSES_ROOT, making the key.
bool SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The byte count includes the terminating null, as REG_SZ data does: "abc" is (3+1)*2 = 8 bytes.
  const LONG rc =
      RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return rc == ERROR_SUCCESS;
}

// A key that is already gone counts as success, so unregistering twice, or after a partial
// registration, does not fail.
bool DeleteTree(const std::wstring& key) {
  const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

// One creatable class: its CLSID key with the in-process server, and its program id.
bool RegisterComClass(REFCLSID clsid, const wchar_t* prog_id, const std::wstring& name,
                      const std::wstring& path) {
  const std::wstring key = L"CLSID\\" + GuidText(clsid);
  // Writes, in order: the class name as the CLSID default, the server path with apartment
  // threading, and the program id linked both ways. The && chain stops at the first failure and
  // leaves earlier keys in place.
  return SetValue(key, nullptr, name) && SetValue(key + L"\\InprocServer32", nullptr, path) &&
         SetValue(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
         SetValue(key + L"\\ProgID", nullptr, prog_id) && SetValue(prog_id, nullptr, name) &&
         SetValue(std::wstring(prog_id) + L"\\CLSID", nullptr, GuidText(clsid));
}

bool UnregisterComClass(REFCLSID clsid, const wchar_t* prog_id) {
  // Both deletions run even when the first fails, so as much as possible is removed. The result is
  // true only if both keys were deleted or absent.
  const bool key = DeleteTree(L"CLSID\\" + GuidText(clsid));
  const bool id = DeleteTree(prog_id);
  return key && id;
}

bool RegisterControlClass(const std::wstring& path) {
  const std::wstring key = L"CLSID\\" + GuidText(CLSID_Tzcx);
  // Matches kLibraryMajor.kLibraryMinor.
  const wchar_t* version = L"1.0";
  // Adds the keys that mark an ActiveX control: the Control marker, the toolbox bitmap as "path,
  // resource number", MiscStatus with its per-aspect value under "1", and the type library id and
  // version.
  return RegisterComClass(CLSID_Tzcx, kControlProgId, LoadResourceString(IDS_TZCX), path) &&
         SetValue(key + L"\\Control", nullptr, L"") &&
         SetValue(key + L"\\ToolboxBitmap32", nullptr, path + L", " + std::to_wstring(IDB_TZCX)) &&
         SetValue(key + L"\\MiscStatus", nullptr, L"0") &&
         SetValue(key + L"\\MiscStatus\\1", nullptr, kMiscStatus) &&
         SetValue(key + L"\\TypeLib", nullptr, GuidText(LIBID_TZCXLib)) &&
         SetValue(key + L"\\Version", nullptr, version);
}

HRESULT RegisterTypeLibrary(const std::wstring& path) {
  ITypeLib* library = nullptr;
  // REGKIND_NONE loads the library from the DLL's own resources without registering it, so the
  // registration below is the only one.
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library))) return SELFREG_E_TYPELIB;
  // Copies are made because RegisterTypeLib takes non-const pointers. The folder is the path up to
  // and including the last slash or backslash: "C:\bin\tzcx.dll" gives "C:\bin\". With no
  // separator, npos+1 wraps to 0 and the folder is empty.
  std::wstring file = path;
  std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
  const HRESULT hr = RegisterTypeLib(library, file.data(), folder.data());
  library->Release();
  return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterTypeLibrary() {
#ifdef _WIN64
  const SYSKIND kind = SYS_WIN64;
#else
  const SYSKIND kind = SYS_WIN32;
#endif
  // Removes the registration for this build's pointer width, locale 0 and the version above; any
  // failure is reported as SELFREG_E_TYPELIB.
  const HRESULT hr = UnRegisterTypeLib(LIBID_TZCXLib, kLibraryMajor, kLibraryMinor, 0, kind);
  return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

}  // namespace

void AddModuleRef() { InterlockedIncrement(&g_module_refs); }
void ReleaseModuleRef() { InterlockedDecrement(&g_module_refs); }
// A compare-exchange with equal values reads the count atomically without changing it.
bool ModuleInUse() { return InterlockedCompareExchange(&g_module_refs, 0, 0) != 0; }

std::wstring LoadResourceString(UINT id) {
  const wchar_t* text = nullptr;
  // With a length of 0 the call hands out a pointer into the resource itself.
  const int n = LoadStringW(g_module, id, reinterpret_cast<wchar_t*>(&text), 0);
  if (n <= 0 || text == nullptr) return L"";
  // The resource text is not null-terminated, so exactly n characters are copied. A missing id
  // gives an empty string.
  return std::wstring(text, static_cast<size_t>(n));
}

// Converts `length` UTF-16 units to the ANSI code page without relying on a terminator: the first
// call sizes the output, the second fills it. Empty input succeeds with empty output. Lengths
// above INT_MAX are refused because the API takes an int, and a failed allocation returns false
// instead of throwing.
bool ToCodePage(const wchar_t* text, UINT length, std::string* out) {
  out->clear();
  if (length == 0) return true;
  if (length > static_cast<UINT>(INT_MAX)) return false;
  const int wide = static_cast<int>(length);
  const int n = WideCharToMultiByte(CP_ACP, 0, text, wide, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  try {
    out->resize(static_cast<size_t>(n));
  } catch (...) {
    return false;
  }
  return WideCharToMultiByte(CP_ACP, 0, text, wide, out->data(), n, nullptr, nullptr) == n;
}

// Returns a BSTR that the caller frees with SysFreeString. Empty input gives an empty non-null
// BSTR, so null always means failure. The first conversion sizes the string; the second fills it.
BSTR FromCodePage(const std::string& text) {
  if (text.empty()) return SysAllocStringLen(L"", 0);
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  const int bytes = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
  if (n <= 0) return nullptr;
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (result == nullptr) return nullptr;
  if (MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, result, n) != n) {
    SysFreeString(result);
    return nullptr;
  }
  return result;
}

}  // namespace tzcx

using namespace tzcx;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Stored before any other entry point can run. Thread attach and detach calls are turned off
    // because DllMain has nothing to do for them.
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Dispatches by class id to the matching static factory, whose QueryInterface adds the module
  // reference on success.
  if (clsid == CLSID_Tzcx) return g_control_factory.QueryInterface(iid, object);
  if (clsid == CLSID_TzcxPropPage) return g_page_factory.QueryInterface(iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return ModuleInUse() ? S_FALSE : S_OK; }

// Steps run in order: path, type library, control class, page class. The first failure ends
// registration, and earlier steps are not undone.
extern "C" HRESULT WINAPI DllRegisterServer() {
  const std::wstring path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  const HRESULT library = RegisterTypeLibrary(path);
  if (FAILED(library)) return library;
  if (!RegisterControlClass(path)) return SELFREG_E_CLASS;
  if (!RegisterComClass(CLSID_TzcxPropPage, kPageProgId, LoadResourceString(IDS_TZCX_PPG), path)) {
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
  // All three removals run regardless of each other. A type library failure is reported ahead of a
  // class failure.
  const HRESULT library = UnregisterTypeLibrary();
  const bool control = UnregisterComClass(CLSID_Tzcx, kControlProgId);
  const bool page = UnregisterComClass(CLSID_TzcxPropPage, kPageProgId);
  if (FAILED(library)) return library;
  return control && page ? S_OK : SELFREG_E_CLASS;
}
