// The control object of tzcx.dll: automation (IDispatch through the type library onto
// TzcxControl), and what a form designer needs to embed it: the OLE object and its in-place
// activation (windowless where the site allows), drawing, persistence in a stream, a property
// bag or a storage, class information, the (empty) event interface and its property page.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "tzcx_com.h"
#include "tzcx_control.h"
#include "tzcx_resource.h"

namespace tzcx {
namespace {

// How the control wants to be treated by its container.
constexpr DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                              OLEMISC_INSIDEOUT | OLEMISC_INVISIBLEATRUNTIME |
                              OLEMISC_SETCLIENTSITEFIRST;
// The assertion pins the combined value of the flags above, so changing any one of them stops the
// build until this number is changed with it.
static_assert(kMiscStatus == 132241);

// The saved state: the version of the format (1.0, major in the high word), then the extent in
// HIMETRIC units, three little-endian 32-bit numbers. TzResult is run-time state and not saved.
constexpr DWORD kPersistVersion = 0x00010000;
// Three 32-bit numbers of four bytes each make 12; Load reads exactly this many bytes, Save writes
// exactly this many, and GetSizeMax reports the same count.
constexpr ULONG kPersistSize = 12;
// The size of a new control: 1 by 1/2 inch.
constexpr SIZEL kDefaultExtent = {2540, 1270};
// The stream that holds the state inside a storage.
constexpr wchar_t kContentsStream[] = L"Contents";
// The class is registered at each windowed activation; a second registration in the same process
// is accepted as success by RegisterWindowClass.
constexpr wchar_t kWindowClass[] = L"TzcxControlWindow";

// The control's picture: the rectangle in white with the ellipse inscribed in it.
void Paint(HDC dc, const RECT& bounds) {
  FillRect(dc, &bounds, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // The stock brush and pen need no deletion; the objects selected before are put back in reverse
  // order, so the caller's device context leaves Paint as it came.
  const HGDIOBJ old_brush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  const HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
  Ellipse(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
}

// Only WM_PAINT is handled, and it always draws the whole client rectangle, whatever part was
// invalid; every other message goes to the default procedure, so the window takes no input of its
// own.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    Paint(dc, client);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool RegisterWindowClass() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = &WindowProc;
  wc.hInstance = g_module;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kWindowClass;
  // A class left registered by an earlier activation makes RegisterClassW fail with
  // ERROR_CLASS_ALREADY_EXISTS, which counts as success here.
  return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Reads exactly `size` bytes; false on a short stream or a failure.
bool ReadAll(IStream* stream, void* data, ULONG size) {
  auto* bytes = static_cast<BYTE*>(data);
  // Read may return fewer bytes than asked, so the loop keeps reading; a read of zero bytes ends
  // it as a short stream rather than looping forever. Example: size 12, reads of 8 then 4 succeed;
  // 8 then 0 fail.
  while (size > 0) {
    ULONG n = 0;
    const HRESULT hr = stream->Read(bytes, size, &n);
    if (FAILED(hr) || n == 0) return false;
    bytes += n;
    size -= n;
  }
  return true;
}

HRESULT ReadBagLong(IPropertyBag* bag, const wchar_t* name, IErrorLog* log, LONG* value,
                    bool* found) {
  // The bag is asked for VT_I4, but it may return another type, which is converted below.
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  const HRESULT hr = bag->Read(name, &v, log);
  *found = SUCCEEDED(hr);
  if (FAILED(hr)) return S_OK;  // a missing value keeps the default
  VARIANT i4;
  VariantInit(&i4);
  // The conversion goes into a separate VARIANT, and the bag's value is cleared afterwards, so a
  // string the bag returned is freed; the VT_I4 result owns nothing and needs no clearing.
  const HRESULT converted = VariantChangeType(&i4, &v, 0, VT_I4);
  VariantClear(&v);
  if (FAILED(converted)) return converted;
  *value = V_I4(&i4);
  return S_OK;
}

// The VARIANT holds a plain integer, so nothing needs clearing after Write.
HRESULT WriteBagLong(IPropertyBag* bag, const wchar_t* name, LONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return bag->Write(name, &v);
}

// Declared ahead so EventPoint can keep a pointer to its owner; the methods that use the owner are
// defined after Control.
class Control;

// The connection point of the event interface, which has no events: clients may connect and
// disconnect, and are never called.
class EventPoint final : public IConnectionPoint {
 public:
  // The owner is not AddRef'd: the point is a member of the control and lives exactly as long as
  // it.
  explicit EventPoint(Control* owner) : owner_(owner) {}
  ~EventPoint() {
    // Sinks still connected when the control is destroyed lose the reference Advise took.
    for (auto& sink : sinks_) sink.second->Release();
  }
  EventPoint(const EventPoint&) = delete;
  EventPoint& operator=(const EventPoint&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetConnectionInterface(IID* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = DIID__DTzcxEvents;
    return S_OK;
  }
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    *cookie = 0;
    IUnknown* held = nullptr;
    // A sink is accepted when it answers for the event interface or, failing that, for IDispatch;
    // the reference taken by the successful QueryInterface is the one kept in sinks_.
    if (FAILED(sink->QueryInterface(DIID__DTzcxEvents, reinterpret_cast<void**>(&held))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&held)))) {
      return CONNECT_E_CANNOTCONNECT;
    }
    try {
      // If the vector cannot grow, the reference just taken is released and the caller gets
      // E_OUTOFMEMORY with a cookie of 0. Cookies start at 1 and rise by one per connection, so 0
      // never names a connection.
      sinks_.emplace_back(next_cookie_, held);
    } catch (...) {
      held->Release();
      return E_OUTOFMEMORY;
    }
    *cookie = next_cookie_++;
    return S_OK;
  }
  STDMETHODIMP Unadvise(DWORD cookie) override {
    const auto it = std::find_if(sinks_.begin(), sinks_.end(),
                                 [cookie](const auto& sink) { return sink.first == cookie; });
    // An unknown cookie, or one already disconnected, finds no entry.
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    IUnknown* sink = it->second;
    // The entry leaves the list before its reference is released.
    sinks_.erase(it);
    sink->Release();
    return S_OK;
  }
  STDMETHODIMP EnumConnections(IEnumConnections** connections) override {
    if (connections == nullptr) return E_POINTER;
    *connections = nullptr;
    // Connections are not enumerated; the out pointer is still nulled as the interface requires.
    return E_NOTIMPL;
  }

 private:
  // The control that contains this point; reference counting and the container are handed to it.
  Control* owner_;
  // Cookie and held reference of each connected sink, in the order they connected.
  std::vector<std::pair<DWORD, IUnknown*>> sinks_;
  DWORD next_cookie_ = 1;
};

// The enumeration of the control's one connection point.
class PointEnumerator final : public ComObject<PointEnumerator, IEnumConnectionPoints> {
 public:
  PointEnumerator(IConnectionPoint* point, ULONG position) : point_(point), position_(position) {
    // The point's AddRef goes to the control, so a live enumerator keeps the control alive.
    point_->AddRef();
  }
  ~PointEnumerator() { point_->Release(); }

  STDMETHODIMP Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
    if (points == nullptr) return E_POINTER;
    // `fetched` may be null only when one element is asked for.
    if (count != 1 && fetched == nullptr) return E_POINTER;
    ULONG n = 0;
    // With a single point, position 0 means it has not been returned yet. Example: count 2 on a
    // fresh enumerator returns the point, sets *fetched to 1 and gives S_FALSE; a second call
    // returns nothing, again S_FALSE.
    if (count > 0 && position_ == 0) {
      points[0] = point_;
      point_->AddRef();
      position_ = 1;
      n = 1;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    if (count == 0) return S_OK;
    const bool had = position_ == 0;
    position_ = 1;
    // Any nonzero count moves past the point; S_OK only when it was still there and exactly one
    // element was asked to be skipped.
    return had && count == 1 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumConnectionPoints** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) PointEnumerator(point_, position_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  IConnectionPoint* point_;
  ULONG position_;
};

// Control is not derived from ComObject, since it has many interfaces; it counts its own
// references and module reference below.
class Control final : public ITzcxMembers,
                      public IOleObject,
                      public IOleInPlaceObjectWindowless,
                      public IOleControl,
                      public IViewObject2,
                      public IPersistStreamInit,
                      public IPersistPropertyBag,
                      public IPersistStorage,
                      public IProvideClassInfo2,
                      public IConnectionPointContainer,
                      public ISpecifyPropertyPages {
 public:
  // The connection point only stores this pointer; the module reference keeps the DLL loaded while
  // the control lives.
  Control() : events_(this) { AddModuleRef(); }
  ~Control() {
    // The window goes first, while the module that holds its window procedure is still referenced.
    DestroyControlWindow();
    ReleaseModuleRef();
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Loads the type information the automation members need. False when the type library in
  // the module cannot be read.
  bool LoadTypeInfo() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
    // A result of MAX_PATH means the path filled the buffer and may be cut, so it is refused.
    if (n == 0 || n >= MAX_PATH) return false;
    ComPtr<ITypeLib> library;
    // REGKIND_NONE reads the type library from the module itself without registering it.
    if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, library.Receive()))) return false;
    // Members info serves GetIDsOfNames and Invoke, dispatch info serves GetTypeInfo, class info
    // serves GetClassInfo; the first failure stops the chain.
    return SUCCEEDED(library->GetTypeInfoOfGuid(IID_ITzcxMembers, members_info_.Receive())) &&
           SUCCEEDED(library->GetTypeInfoOfGuid(DIID__DTzcx, dispatch_info_.Receive())) &&
           SUCCEEDED(library->GetTypeInfoOfGuid(CLSID_Tzcx, class_info_.Receive()));
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // IDispatch, the members' interface and the dispatch interface all map to the ITzcxMembers
    // base, whose IDispatch methods are those below; each branch casts to the base that carries
    // the asked interface, so the pointer lands on that base's vtable.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ITzcxMembers ||
        iid == DIID__DTzcx) {
      *object = static_cast<ITzcxMembers*>(this);
    } else if (iid == IID_IOleObject) {
      *object = static_cast<IOleObject*>(this);
    } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceObject ||
               iid == IID_IOleInPlaceObjectWindowless) {
      *object = static_cast<IOleInPlaceObjectWindowless*>(this);
    } else if (iid == IID_IOleControl) {
      *object = static_cast<IOleControl*>(this);
    } else if (iid == IID_IViewObject || iid == IID_IViewObject2) {
      *object = static_cast<IViewObject2*>(this);
    } else if (iid == IID_IPersist || iid == IID_IPersistStreamInit) {
      *object = static_cast<IPersistStreamInit*>(this);
    } else if (iid == IID_IPersistPropertyBag) {
      *object = static_cast<IPersistPropertyBag*>(this);
    } else if (iid == IID_IPersistStorage) {
      *object = static_cast<IPersistStorage*>(this);
    } else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) {
      *object = static_cast<IProvideClassInfo2*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_ISpecifyPropertyPages) {
      *object = static_cast<ISpecifyPropertyPages*>(this);
    } else {
      // *object was nulled first, so a failure leaves it null, and no reference is added.
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG refs = InterlockedDecrement(&refs_);
    // Deleting runs ~Control, which destroys the window and lowers the module count.
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }

  // IDispatch: names and calls go through the type information of the members' vtable
  // interface; clients are shown the dispatch interface.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    // Only index 0 exists, matching the count of 1; the caller receives the dispatch interface's
    // information with a reference of its own.
    if (index != 0) return DISP_E_BADINDEX;
    *info = dispatch_info_.get();
    (*info)->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // IDispatch requires IID_NULL here; any other value is refused.
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(members_info_.get(), names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* bad_argument) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // The type information calls the ITzcxMembers method for the DISPID through this object's
    // vtable, unpacking the arguments from params.
    return members_info_->Invoke(static_cast<ITzcxMembers*>(this), id, flags, params, result,
                                 exception, bad_argument);
  }

  // ITzcxMembers: the control's members. None raises an automation exception for a failure of
  // the library; only a lack of memory for a returned string is reported.
  STDMETHODIMP get_TzResult(BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = FromCodePage(logic_.result());
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP put_TzResult(BSTR value) override {
    std::string text;
    // SysStringLen returns 0 for a null BSTR, so a null value is passed with length 0; any
    // conversion failure is reported as E_OUTOFMEMORY and leaves the result unchanged.
    if (!ToCodePage(value, SysStringLen(value), &text)) return E_OUTOFMEMORY;
    logic_.set_result(std::move(text));
    // Marks the control changed and tells a content view sink to redraw.
    SetModified();
    return S_OK;
  }
  STDMETHODIMP OpenRequest(BSTR connect, short* opened) override {
    if (opened == nullptr) return E_POINTER;
    *opened = 0;
    // Building the std::string may throw; whatever throws, the control ends without a request.
    // Library failures show only in *opened, the HRESULT stays S_OK.
    try {
      std::string text;
      if (!ToCodePage(connect, SysStringLen(connect), &text)) {
        logic_.CloseRequest();  // the previous request goes also when no new one opens
        return S_OK;
      }
      *opened = logic_.OpenRequest(text) ? 1 : 0;
    } catch (...) {
      logic_.CloseRequest();
    }
    return S_OK;
  }
  STDMETHODIMP CloseRequest() override {
    logic_.CloseRequest();
    return S_OK;
  }
  STDMETHODIMP Command(BSTR command, short* succeeded) override {
    if (succeeded == nullptr) return E_POINTER;
    *succeeded = 0;
    try {
      std::string text;
      // After a failed conversion or a throw, TzResult is emptied here, as TzcxControl::Command
      // does for its own failures.
      if (!ToCodePage(command, SysStringLen(command), &text)) {
        logic_.set_result({});
        return S_OK;
      }
      *succeeded = logic_.Command(text) ? 1 : 0;
    } catch (...) {
      logic_.set_result({});
    }
    return S_OK;
  }

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override {
    // Reset takes a reference to the new site before releasing the old one; a null site drops the
    // stored one.
    site_.Reset(site);
    return S_OK;
  }
  STDMETHODIMP GetClientSite(IOleClientSite** site) override {
    if (site == nullptr) return E_POINTER;
    *site = site_.get();
    if (*site) (*site)->AddRef();
    return S_OK;
  }
  STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP Close(DWORD save_option) override {
    // In-place state is left first. PROMPTSAVE is handled like SAVEIFDIRTY, with no prompt;
    // OLECLOSE_NOSAVE skips saving.
    InPlaceDeactivate();
    if (dirty_ && site_ &&
        (save_option == OLECLOSE_SAVEIFDIRTY || save_option == OLECLOSE_PROMPTSAVE)) {
      site_->SaveObject();
    }
    // Sinks registered through Advise learn that the object closed.
    if (advise_holder_) advise_holder_->SendOnClose();
    return S_OK;
  }
  STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker == nullptr) return E_POINTER;
    *moniker = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetClipboardData(DWORD, IDataObject** data) override {
    if (data == nullptr) return E_POINTER;
    *data = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND,
                      LPCRECT position) override {
    switch (verb) {
      case OLEIVERB_PRIMARY:
      case OLEIVERB_SHOW:
      case OLEIVERB_OPEN:
      case OLEIVERB_INPLACEACTIVATE:
      case OLEIVERB_UIACTIVATE:
        // Every showing verb activates in place, preferring the site passed with the verb over the
        // stored one.
        return InPlaceActivate(site != nullptr ? site : site_.get(), position);
      case OLEIVERB_HIDE:
        return InPlaceDeactivate();
      default:
        // Unlisted positive verbs give OLEOBJ_S_INVALIDVERB, unlisted negative ones E_NOTIMPL.
        return verb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
    }
  }
  STDMETHODIMP EnumVerbs(IEnumOLEVERB** verbs) override {
    if (verbs == nullptr) return E_POINTER;
    // The verbs come from those registered for the class, not from this object.
    return OleRegEnumVerbs(CLSID_Tzcx, verbs);
  }
  STDMETHODIMP Update() override { return S_OK; }
  STDMETHODIMP IsUpToDate() override { return S_OK; }
  STDMETHODIMP GetUserClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = CLSID_Tzcx;
    return S_OK;
  }
  STDMETHODIMP GetUserType(DWORD, LPOLESTR* name) override {
    if (name == nullptr) return E_POINTER;
    const std::wstring text = LoadResourceString(IDS_TZCX);
    // The count includes the NUL, so a missing resource still yields a valid empty string of one
    // wide character; the caller frees it with CoTaskMemFree.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (*name == nullptr) return E_OUTOFMEMORY;
    memcpy(*name, text.c_str(), bytes);
    return S_OK;
  }
  STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    // Extents are in HIMETRIC; a size equal to the current one leaves the control clean, e.g. 2540
    // by 1270 on a new control.
    if (size->cx < 0 || size->cy < 0) return E_INVALIDARG;
    if (size->cx != extent_.cx || size->cy != extent_.cy) {
      extent_ = *size;
      SetModified();
    }
    return S_OK;
  }
  STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *size = extent_;
    return S_OK;
  }
  STDMETHODIMP Advise(IAdviseSink* sink, DWORD* connection) override {
    // The advise holder is made on the first Advise and kept for Close's OnClose.
    if (!advise_holder_ && FAILED(CreateOleAdviseHolder(advise_holder_.Receive()))) {
      return E_OUTOFMEMORY;
    }
    return advise_holder_->Advise(sink, connection);
  }
  STDMETHODIMP Unadvise(DWORD connection) override {
    // Unadvise before any Advise finds no holder and no connection.
    if (!advise_holder_) return OLE_E_NOCONNECTION;
    return advise_holder_->Unadvise(connection);
  }
  STDMETHODIMP EnumAdvise(IEnumSTATDATA** advise) override {
    if (advise == nullptr) return E_POINTER;
    *advise = nullptr;
    // With no holder there are no connections: S_OK with a null enumerator.
    if (!advise_holder_) return S_OK;
    return advise_holder_->EnumAdvise(advise);
  }
  STDMETHODIMP GetMiscStatus(DWORD, DWORD* status) override {
    if (status == nullptr) return E_POINTER;
    *status = kMiscStatus;
    return S_OK;
  }
  STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless
  STDMETHODIMP GetWindow(HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    // Only windowed activation has a window; inactive or windowless controls give E_FAIL with a
    // null handle.
    return window_ != nullptr ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP InPlaceDeactivate() override {
    if (!inplace_site_) return S_OK;
    // A local reference keeps the site alive for the notification after the member is cleared, and
    // a call made during that notification sees the control already inactive.
    ComPtr<IOleInPlaceSite> site;
    site.Reset(inplace_site_.get());
    inplace_site_.Reset();
    DestroyControlWindow();
    // The site is told in the same mode it was activated in; the windowless form passes TRUE for
    // its no-redraw argument.
    if (windowless_) {
      ComPtr<IOleInPlaceSiteWindowless> windowless;
      if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSiteWindowless,
                                         reinterpret_cast<void**>(windowless.Receive())))) {
        windowless->OnInPlaceDeactivateEx(TRUE);
      }
    } else {
      site->OnInPlaceDeactivate();
    }
    windowless_ = false;
    return S_OK;
  }
  STDMETHODIMP UIDeactivate() override { return S_OK; }
  STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT) override {
    if (position == nullptr) return E_POINTER;
    // The rectangle is in the container's coordinates; Draw uses it for an active windowless
    // control. The clip rectangle is ignored.
    position_ = *position;
    if (window_ != nullptr) {
      MoveWindow(window_, position_.left, position_.top, position_.right - position_.left,
                 position_.bottom - position_.top, TRUE);
    }
    return S_OK;
  }
  STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) override {
    if (result != nullptr) *result = 0;
    // S_FALSE tells a windowless site the message was not handled, so it handles it itself.
    return S_FALSE;  // the control takes no input
  }
  STDMETHODIMP GetDropTarget(IDropTarget** target) override {
    if (target == nullptr) return E_POINTER;
    *target = nullptr;
    return E_NOTIMPL;
  }

  // IOleControl
  STDMETHODIMP GetControlInfo(CONTROLINFO* info) override {
    if (info == nullptr) return E_POINTER;
    // No accelerators are declared, so OnMnemonic has nothing to answer.
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
  }
  STDMETHODIMP OnMnemonic(MSG*) override { return E_NOTIMPL; }
  STDMETHODIMP OnAmbientPropertyChange(DISPID) override { return S_OK; }
  STDMETHODIMP FreezeEvents(BOOL) override { return S_OK; }

  // IViewObject, IViewObject2
  STDMETHODIMP Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds,
                    LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (dc == nullptr) return E_INVALIDARG;
    RECT rect;
    if (bounds != nullptr) {
      // Bounds from the caller come first, copied field by field from RECTL; the continue callback
      // is ignored, since painting is a single call.
      rect = {bounds->left, bounds->top, bounds->right, bounds->bottom};
    } else if (windowless_ && inplace_site_) {
      rect = position_;  // an active windowless control draws where it was placed
    } else {
      return E_INVALIDARG;
    }
    Paint(dc, rect);
    return S_OK;
  }
  STDMETHODIMP GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) override {
    if (colors == nullptr) return E_POINTER;
    *colors = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Unfreeze(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override {
    // One view sink at a time: a new call replaces the previous sink and a null sink removes it;
    // SetModified checks the stored aspects.
    view_sink_.Reset(sink);
    view_aspects_ = aspects;
    view_flags_ = flags;
    return S_OK;
  }
  STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override {
    if (aspects != nullptr) *aspects = view_aspects_;
    if (flags != nullptr) *flags = view_flags_;
    if (sink != nullptr) {
      *sink = view_sink_.get();
      if (*sink) (*sink)->AddRef();
    }
    return S_OK;
  }
  STDMETHODIMP GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) override {
    // Forwards to the IOleObject overload; the index and target device are ignored.
    return GetExtent(aspect, size);
  }

  // IPersist, IPersistStreamInit, IPersistPropertyBag, IPersistStorage
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = CLSID_Tzcx;
    return S_OK;
  }
  STDMETHODIMP IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  STDMETHODIMP Load(IStream* stream) override {
    if (stream == nullptr) return E_POINTER;
    DWORD data[3];
    // The three numbers are read whole or the load fails; the version word is not compared, so the
    // extent is taken from the second and third numbers.
    if (!ReadAll(stream, data, kPersistSize)) return STG_E_READFAULT;
    // A later version may carry more after these; its first part reads the same.
    const SIZEL extent = {static_cast<LONG>(data[1]), static_cast<LONG>(data[2])};
    // A stored number above 0x7FFFFFFF becomes negative as LONG and is refused, leaving extent and
    // dirty state unchanged.
    if (extent.cx < 0 || extent.cy < 0) return E_FAIL;
    extent_ = extent;
    dirty_ = false;
    return S_OK;
  }
  STDMETHODIMP Save(IStream* stream, BOOL clear_dirty) override {
    if (stream == nullptr) return E_POINTER;
    // The current format is always written, version first, whatever version was loaded.
    const DWORD data[3] = {kPersistVersion, static_cast<DWORD>(extent_.cx),
                           static_cast<DWORD>(extent_.cy)};
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, kPersistSize, &written);
    if (FAILED(hr)) return hr;
    // A write that succeeds but takes fewer than 12 bytes still counts as a failure.
    if (written != kPersistSize) return STG_E_WRITEFAULT;
    if (clear_dirty) dirty_ = false;
    return S_OK;
  }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
    if (size == nullptr) return E_POINTER;
    size->QuadPart = kPersistSize;
    return S_OK;
  }
  STDMETHODIMP InitNew() override {
    // A new control gets the default extent and is clean until something changes it.
    extent_ = kDefaultExtent;
    dirty_ = false;
    return S_OK;
  }
  STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override {
    if (bag == nullptr) return E_POINTER;
    LONG version = static_cast<LONG>(kPersistVersion);
    SIZEL extent = kDefaultExtent;
    bool found = false;
    // A missing name keeps its default, e.g. no _ExtentY leaves cy at 1270; a present value that
    // cannot convert fails the whole load and leaves the control unchanged.
    HRESULT hr = ReadBagLong(bag, L"_Version", log, &version, &found);
    if (SUCCEEDED(hr)) hr = ReadBagLong(bag, L"_ExtentX", log, &extent.cx, &found);
    if (SUCCEEDED(hr)) hr = ReadBagLong(bag, L"_ExtentY", log, &extent.cy, &found);
    if (FAILED(hr)) return hr;
    if (extent.cx < 0 || extent.cy < 0) return E_FAIL;
    extent_ = extent;
    dirty_ = false;
    return S_OK;
  }
  STDMETHODIMP Save(IPropertyBag* bag, BOOL clear_dirty, BOOL) override {
    if (bag == nullptr) return E_POINTER;
    // The three names are written in order, stopping at the first failure; the dirty flag clears
    // only when all succeed and the caller asked.
    HRESULT hr = WriteBagLong(bag, L"_Version", static_cast<LONG>(kPersistVersion));
    if (SUCCEEDED(hr)) hr = WriteBagLong(bag, L"_ExtentX", extent_.cx);
    if (SUCCEEDED(hr)) hr = WriteBagLong(bag, L"_ExtentY", extent_.cy);
    if (FAILED(hr)) return hr;
    if (clear_dirty) dirty_ = false;
    return S_OK;
  }
  // No reference to the storage is kept, so HandsOffStorage has nothing to release.
  STDMETHODIMP InitNew(IStorage*) override { return InitNew(); }
  STDMETHODIMP Load(IStorage* storage) override {
    if (storage == nullptr) return E_POINTER;
    ComPtr<IStream> stream;
    // The storage holds the same 12-byte state as a stream, under the Contents name.
    const HRESULT hr = storage->OpenStream(kContentsStream, nullptr,
                                           STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Receive());
    if (FAILED(hr)) return hr;
    return Load(stream.get());
  }
  STDMETHODIMP Save(IStorage* storage, BOOL) override {
    if (storage == nullptr) return E_POINTER;
    ComPtr<IStream> stream;
    const HRESULT hr = storage->CreateStream(
        kContentsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Receive());
    if (FAILED(hr)) return hr;
    return Save(stream.get(), FALSE);
  }
  STDMETHODIMP SaveCompleted(IStorage*) override {
    dirty_ = false;
    return S_OK;
  }
  STDMETHODIMP HandsOffStorage() override { return S_OK; }

  // IProvideClassInfo, IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = class_info_.get();
    (*info)->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override {
    if (guid == nullptr) return E_POINTER;
    // Only the default source dispatch interface is answered.
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = DIID__DTzcxEvents;
    return S_OK;
  }

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points == nullptr) return E_POINTER;
    *points = new (std::nothrow) PointEnumerator(&events_, 0);
    return *points ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (iid != DIID__DTzcxEvents) return CONNECT_E_NOCONNECTION;
    *point = &events_;
    events_.AddRef();
    return S_OK;
  }

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override {
    if (pages == nullptr) return E_POINTER;
    // The count stays 0 until the array exists, so a failed allocation leaves the caller an empty
    // list; the caller frees the array with CoTaskMemFree.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr) return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_TzcxPropPage;
    pages->cElems = 1;
    return S_OK;
  }

 private:
  void SetModified() {
    dirty_ = true;
    if (view_sink_ && (view_aspects_ & DVASPECT_CONTENT) != 0) {
      // An index of -1 asks the sink to redraw the whole content; only a sink that asked for the
      // content aspect is called.
      view_sink_->OnViewChange(DVASPECT_CONTENT, -1);
    }
  }

  // Activates the control in place: windowless when the site offers it, else in a child
  // window of the site's window.
  HRESULT InPlaceActivate(IOleClientSite* client_site, LPCRECT position) {
    // A second activation while active does nothing. Windowless activation is taken only when the
    // site answers S_OK to CanWindowlessActivate; otherwise the control gets a child of the site's
    // window.
    if (inplace_site_) return S_OK;
    if (client_site == nullptr) return E_UNEXPECTED;
    ComPtr<IOleInPlaceSite> site;
    if (FAILED(client_site->QueryInterface(IID_IOleInPlaceSite,
                                           reinterpret_cast<void**>(site.Receive())))) {
      return E_NOINTERFACE;
    }
    if (site->CanInPlaceActivate() != S_OK) return E_FAIL;
    ComPtr<IOleInPlaceSiteWindowless> windowless;
    if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSiteWindowless,
                                       reinterpret_cast<void**>(windowless.Receive()))) &&
        windowless->CanWindowlessActivate() == S_OK) {
      BOOL no_redraw = FALSE;
      const HRESULT hr = windowless->OnInPlaceActivateEx(&no_redraw, ACTIVATE_WINDOWLESS);
      if (FAILED(hr)) return hr;
      windowless_ = true;
    } else {
      HWND parent = nullptr;
      if (FAILED(site->GetWindow(&parent)) || parent == nullptr) return E_FAIL;
      if (!RegisterWindowClass()) return E_FAIL;
      // The site hears of the activation before the window exists, and on a failed window it hears
      // of the deactivation, so it is never left believing the control active.
      const HRESULT hr = site->OnInPlaceActivate();
      if (FAILED(hr)) return hr;
      // Without a position the window starts with zero size until SetObjectRects moves it.
      const RECT at = position != nullptr ? *position : RECT{0, 0, 0, 0};
      window_ = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                at.left, at.top, at.right - at.left, at.bottom - at.top, parent,
                                nullptr, g_module, nullptr);
      if (window_ == nullptr) {
        site->OnInPlaceDeactivate();
        return E_FAIL;
      }
      windowless_ = false;
    }
    if (position != nullptr) position_ = *position;
    // The site is stored last, so any failure above leaves the control inactive.
    inplace_site_.Reset(site.get());
    return S_OK;
  }

  void DestroyControlWindow() {
    if (window_ != nullptr) {
      DestroyWindow(window_);
      window_ = nullptr;
    }
  }

  // The creator's reference; CreateControl drops it after handing one to the caller.
  LONG refs_ = 1;
  // Opens a request when the control is built.
  TzcxControl logic_;
  ComPtr<ITypeInfo> members_info_;
  ComPtr<ITypeInfo> dispatch_info_;
  ComPtr<ITypeInfo> class_info_;
  // Embedded, not separately allocated; its references are the control's.
  EventPoint events_;
  ComPtr<IOleClientSite> site_;
  ComPtr<IOleAdviseHolder> advise_holder_;
  ComPtr<IAdviseSink> view_sink_;
  DWORD view_aspects_ = 0;
  DWORD view_flags_ = 0;
  // In HIMETRIC units; saved by every persistence interface.
  SIZEL extent_ = kDefaultExtent;
  bool dirty_ = false;
  // Set exactly while the control is active in place.
  ComPtr<IOleInPlaceSite> inplace_site_;
  bool windowless_ = false;
  HWND window_ = nullptr;
  // The last rectangle from activation or SetObjectRects.
  RECT position_ = {0, 0, 0, 0};
};

STDMETHODIMP EventPoint::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The point answers only for itself, not for the control's interfaces.
  if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
  *object = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

// The connection point lives inside the control and keeps it alive.
STDMETHODIMP_(ULONG) EventPoint::AddRef() { return static_cast<IOleObject*>(owner_)->AddRef(); }
// Control has several IUnknown bases; the cast to one of them makes the call unambiguous.
STDMETHODIMP_(ULONG) EventPoint::Release() { return static_cast<IOleObject*>(owner_)->Release(); }

STDMETHODIMP EventPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = static_cast<IConnectionPointContainer*>(owner_);
  (*container)->AddRef();
  return S_OK;
}

}  // namespace

HRESULT CreateControl(REFIID iid, void** object) {
  Control* control = nullptr;
  try {
    // A throwing new is caught; the control must have its type information before any client sees
    // it.
    control = new Control;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (!control->LoadTypeInfo()) {
    static_cast<IOleObject*>(control)->Release();
    return TYPE_E_CANTLOADLIBRARY;
  }
  const HRESULT hr = control->QueryInterface(iid, object);
  // After a successful QueryInterface the caller holds the only reference; after a failed one the
  // count reaches 0, the control is deleted and *object stays null.
  static_cast<IOleObject*>(control)->Release();
  return hr;
}

}  // namespace tzcx
