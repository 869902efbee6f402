// What the parts of tzcx.dll share: the module's handle and object count, the identities of its
// two classes, the objects' constructors, and the conversion of automation strings to the
// system code page.
#ifndef TZC_ACTIVEX_TZCX_COM_H_
#define TZC_ACTIVEX_TZCX_COM_H_

#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <string>

#include "tzcx_idl.h"  // made by widl from tzcx.idl: ITzcxMembers, the library's GUIDs

// The property page's class; it is not in the type library.
extern "C" const CLSID CLSID_TzcxPropPage;

namespace tzcx {

// The module as loaded (DllMain) and the number of its live objects and server locks, which
// DllCanUnloadNow reads.
extern HINSTANCE g_module;
void AddModuleRef();
void ReleaseModuleRef();
bool ModuleInUse();

// A string of the module's string table ("" when it is missing).
std::wstring LoadResourceString(UINT id);

// New objects of the two classes, as `iid`, with one reference for the caller.
HRESULT CreateControl(REFIID iid, void** object);
HRESULT CreatePropertyPage(REFIID iid, void** object);

// Automation text to the system code page (CP_ACP) and back, whole, NUL bytes included.
// False when the text cannot be converted or memory runs out.
bool ToCodePage(const wchar_t* text, UINT length, std::string* out);
BSTR FromCodePage(const std::string& text);

// A reference-counted pointer to a COM interface: AddRef on copy, Release on destruction.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }
  void Reset(T* p = nullptr) {
    if (p) p->AddRef();
    if (p_) p_->Release();
    p_ = p;
  }
  T** Receive() {
    Reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// An object with one COM interface: it answers for IUnknown and that interface, counts its
// references, keeps the module loaded while it lives and deletes itself with the last Release.
template <typename Derived, typename Interface>
class ComObject : public Interface {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != __uuidof(Interface)) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    this->AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG refs = InterlockedDecrement(&refs_);
    if (refs == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(refs);
  }

 protected:
  ComObject() { AddModuleRef(); }
  ~ComObject() { ReleaseModuleRef(); }

 private:
  LONG refs_ = 1;
};

}  // namespace tzcx

#endif  // TZC_ACTIVEX_TZCX_COM_H_
