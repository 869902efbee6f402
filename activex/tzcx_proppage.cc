// The control's property page ("General"): a dialog with nothing to set, shown by property
// frames that ask the control for its pages.
#include <cstring>
#include <new>

#include "tzcx_com.h"
#include "tzcx_resource.h"

namespace tzcx {
namespace {

// Returns TRUE only for WM_INITDIALOG, so the dialog manager sets the default focus; every other
// message gets default handling.
INT_PTR CALLBACK DialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The size of the page's dialog in pixels, from its template in dialog units.
SIZE DialogSize() {
  SIZE size = {0, 0};
  const HRSRC found = FindResourceW(g_module, MAKEINTRESOURCEW(IDD_PROPPAGE_TZCX),
                                    reinterpret_cast<LPCWSTR>(RT_DIALOG));
  const HGLOBAL loaded = found != nullptr ? LoadResource(g_module, found) : nullptr;
  const auto* dialog =
      loaded != nullptr ? static_cast<const DLGTEMPLATE*>(LockResource(loaded)) : nullptr;
  // A missing or unloadable template gives a size of 0 by 0.
  if (dialog == nullptr) return size;
  // Horizontal dialog units are a quarter of the base width and vertical units an eighth of the
  // base height: 250 units across with a base width of 8 gives 250*8/4 = 500 pixels.
  const LONG units = GetDialogBaseUnits();
  size.cx = MulDiv(dialog->cx, LOWORD(units), 4);
  size.cy = MulDiv(dialog->cy, HIWORD(units), 8);
  return size;
}

// Copies the text with its terminator into COM task memory, which the receiver frees with
// CoTaskMemFree. Returns null when allocation fails.
LPOLESTR CopyToTaskMemory(const std::wstring& text) {
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// Activate creates the dialog; Deactivate or the destructor destroys it. Show and Move need an
// active dialog and return E_UNEXPECTED without one.
class PropertyPage final : public ComObject<PropertyPage, IPropertyPage> {
 public:
  PropertyPage() = default;
  ~PropertyPage() {
    if (dialog_ != nullptr) DestroyWindow(dialog_);
  }

  STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
    site_.Reset(site);
    return S_OK;
  }
  STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL) override {
    if (rect == nullptr) return E_POINTER;
    // A second Activate without Deactivate is refused, so at most one dialog exists per page.
    if (dialog_ != nullptr) return E_UNEXPECTED;
    dialog_ =
        CreateDialogParamW(g_module, MAKEINTRESOURCEW(IDD_PROPPAGE_TZCX), parent, &DialogProc, 0);
    if (dialog_ == nullptr) return E_FAIL;
    // Placed without repainting because the dialog is not yet visible; Show makes it visible.
    MoveWindow(dialog_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               FALSE);
    return S_OK;
  }
  STDMETHODIMP Deactivate() override {
    if (dialog_ != nullptr) {
      DestroyWindow(dialog_);
      dialog_ = nullptr;
    }
    return S_OK;
  }
  // The title is task memory for the caller to free. When that allocation fails, only cb has been
  // filled.
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = CopyToTaskMemory(LoadResourceString(IDS_TZCX_PPG_CAPTION));
    if (info->pszTitle == nullptr) return E_OUTOFMEMORY;
    info->size = DialogSize();
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
  }
  STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override {
    if (count > 0 && objects == nullptr) return E_POINTER;
    return S_OK;  // nothing to show of them
  }
  STDMETHODIMP Show(UINT show) override {
    if (dialog_ == nullptr) return E_UNEXPECTED;
    ShowWindow(dialog_, static_cast<int>(show));
    return S_OK;
  }
  STDMETHODIMP Move(LPCRECT rect) override {
    if (rect == nullptr) return E_POINTER;
    if (dialog_ == nullptr) return E_UNEXPECTED;
    MoveWindow(dialog_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               TRUE);
    return S_OK;
  }
  // The page is never dirty, so Apply has nothing to write.
  STDMETHODIMP IsPageDirty() override { return S_FALSE; }
  STDMETHODIMP Apply() override { return S_OK; }
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG* message) override {
    if (message == nullptr) return E_POINTER;
    // Gives the dialog its keyboard navigation; S_OK tells the frame that the message was
    // consumed.
    return dialog_ != nullptr && IsDialogMessageW(dialog_, message) ? S_OK : S_FALSE;
  }

 private:
  ComPtr<IPropertyPageSite> site_;
  HWND dialog_ = nullptr;
};

}  // namespace

HRESULT CreatePropertyPage(REFIID iid, void** object) {
  // The nothrow new turns allocation failure into E_OUTOFMEMORY instead of an exception crossing
  // the COM boundary. The caller's reference comes from QueryInterface.
  auto* page = new (std::nothrow) PropertyPage;
  if (page == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = page->QueryInterface(iid, object);
  page->Release();
  return hr;
}

}  // namespace tzcx
