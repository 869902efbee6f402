// tzcx.dll embedded the way a form designer embeds it, under Wine: created with OleCreate, drawn
// with OleDraw into a memory bitmap whose pixels are read back, saved to and loaded from a
// stream, a storage and a property bag; its type information, event interface and property page.
// The control must be registered (tests/windows/run-tzcx-tests.sh runs regsvr32 first).
#include <gtest/gtest.h>
#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <map>
#include <string>
#include <string_view>

#include "tzcx_idl.h"

namespace {

// The status bits GetMiscStatus must report for the content aspect, compared as one whole number
// rather than flag by flag.
constexpr DWORD kMiscStatus = 132241;

// Holds one COM interface pointer and releases it when destroyed; copying is deleted so that
// exactly one Release happens per pointer. operator& and out() hand out the address of the raw
// pointer for out-parameters and do not release what is already held, so each Ptr is filled only
// once.
template <typename T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  ~Ptr() {
    if (p_) p_->Release();
  }
  T** operator&() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // Gives the address as void** for QueryInterface, CoCreateInstance and the other calls that take
  // an untyped out-parameter.
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// The path of tzcx.dll as registered for the control's class.
std::wstring RegisteredServer() {
  wchar_t path[MAX_PATH] = {};
  // RegGetValueW takes the buffer size in bytes, not characters, so sizeof gives 2 * MAX_PATH
  // here.
  DWORD size = sizeof path;
  EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT,
                         L"CLSID\\{E644BB57-9077-4886-88A3-D77E16CE15B2}\\InprocServer32", nullptr,
                         RRF_RT_REG_SZ, nullptr, path, &size),
            ERROR_SUCCESS);
  // If the lookup fails, the failure is recorded and the zero-filled buffer yields an empty path.
  return path;
}

CLSID ClassOf(const wchar_t* prog_id) {
  CLSID clsid = {};
  // On failure the CLSID stays all zero, and later calls that use it fail in turn.
  EXPECT_EQ(CLSIDFromProgID(prog_id, &clsid), S_OK) << "not registered";
  return clsid;
}

// A 32-bit top-down bitmap selected into a memory device context, its pixels readable.
class MemoryBitmap {
 public:
  // fill is a 0x00RRGGBB value written to every pixel before drawing, so any pixel the control
  // leaves alone keeps it.
  MemoryBitmap(int width, int height, DWORD fill) : width_(width) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes row 0 the top row, so pixel (x, y) sits at pixels_[y * width + x],
    // which is how at() indexes it.
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    // The DIB section gives direct access to its pixels; if it fails, pixels_ stays null and ok()
    // reports false.
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels_ = static_cast<DWORD*>(bits);
    // The previous object is kept so that the destructor can select it back, because a bitmap that
    // is still selected into a DC cannot be deleted.
    if (bitmap_ != nullptr) old_ = SelectObject(dc_, bitmap_);
    // The loop is skipped when there are no pixels, so a failed bitmap is never written to.
    for (int i = 0; pixels_ != nullptr && i < width * height; ++i) pixels_[i] = fill;
  }
  // Undoes the constructor in reverse order: restore the old object, then delete the bitmap, then
  // the DC.
  ~MemoryBitmap() {
    if (old_ != nullptr) SelectObject(dc_, old_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  MemoryBitmap(const MemoryBitmap&) = delete;
  MemoryBitmap& operator=(const MemoryBitmap&) = delete;

  bool ok() const { return pixels_ != nullptr; }
  HDC dc() const { return dc_; }
  // The colour at (x, y) as 0xRRGGBB, once drawing has finished.
  DWORD at(int x, int y) const {
    // GDI may batch drawing calls, and flushing makes them land in the pixel memory before it is
    // read.
    GdiFlush();
    // With 32 bits per pixel and BI_RGB, the top byte is unused, so it is masked off to compare
    // with the colour constants.
    return pixels_[y * width_ + x] & 0x00FFFFFF;
  }

 private:
  int width_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  DWORD* pixels_ = nullptr;
};

// Colours in the same 0x00RRGGBB form that MemoryBitmap::at returns; red is the background, so it
// marks pixels the control never painted.
constexpr DWORD kRed = 0x00FF0000, kWhite = 0x00FFFFFF, kBlack = 0x00000000;

class ContainerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh control whose state lives in a temporary compound file, deleted when
  // storage_ releases it.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    ASSERT_EQ(
        StgCreateDocfile(nullptr,
                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                         0, &storage_),
        S_OK);
    // The class is looked up by ProgID, so a missing registration fails here first; OLERENDER_DRAW
    // with no format asks only for drawing support.
    ASSERT_EQ(OleCreate(ClassOf(L"TZCX.TzcxCtrl.1"), IID_IOleObject, OLERENDER_DRAW, nullptr,
                        nullptr, storage_.get(), object_.out()),
              S_OK);
  }
  void TearDown() override {
    // Closes without saving, so the control lets go of its site and storage before the Ptr members
    // release it.
    if (object_.get()) object_->Close(OLECLOSE_NOSAVE);
  }
  // Reads the content extent through IOleObject from any of the control's interfaces; the {-1, -1}
  // start makes a failed call show up as a wrong size as well.
  SIZEL Extent(IUnknown* unknown) {
    Ptr<IOleObject> ole;
    EXPECT_EQ(unknown->QueryInterface(IID_IOleObject, ole.out()), S_OK);
    SIZEL size = {-1, -1};
    EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    return size;
  }

  Ptr<IStorage> storage_;
  Ptr<IOleObject> object_;
};

TEST_F(ContainerTest, CreatedByOleCreateWithItsMiscStatus) {
  DWORD status = 0;
  ASSERT_EQ(object_->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  EXPECT_EQ(status, kMiscStatus);
  CLSID clsid = {};
  ASSERT_EQ(object_->GetUserClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Tzcx));
  LPOLESTR type = nullptr;
  ASSERT_EQ(object_->GetUserType(USERCLASSTYPE_FULL, &type), S_OK);
  EXPECT_STREQ(type, L"Tzcx Control");
  CoTaskMemFree(type);
  // Every interface a form designer asks for.
  const IID* ids[] = {&IID_IOleInPlaceObject,
                      &IID_IOleInPlaceObjectWindowless,
                      &IID_IViewObject2,
                      &IID_IPersistStreamInit,
                      &IID_IPersistPropertyBag,
                      &IID_IPersistStorage,
                      &IID_IProvideClassInfo,
                      &IID_IConnectionPointContainer,
                      &IID_ISpecifyPropertyPages,
                      &IID_IOleControl,
                      &IID_IDispatch,
                      &DIID__DTzcx};
  for (const IID* id : ids) {
    Ptr<IUnknown> unknown;
    EXPECT_EQ(object_->QueryInterface(*id, unknown.out()), S_OK);
  }
}

// The picture: the bounds filled white, the ellipse's outline black on its edges, nothing drawn
// outside the bounds.
TEST_F(ContainerTest, OleDrawPaintsTheWhiteRectangleWithItsEllipse) {
  // A 100 x 60 bitmap filled red, so that the 80 x 40 bounds leave a red margin on every side.
  MemoryBitmap image(100, 60, kRed);
  ASSERT_TRUE(image.ok());
  // The bounds run from (10, 10) to (90, 50), exclusive on the right and bottom, so the ellipse's
  // centre is (50, 30).
  RECT bounds = {10, 10, 90, 50};
  ASSERT_EQ(OleDraw(object_.get(), DVASPECT_CONTENT, image.dc(), &bounds), S_OK);
  // A short name for reading one pixel.
  auto at = [&](int x, int y) { return image.at(x, y); };
  EXPECT_EQ(at(5, 5), kRed);    // outside
  EXPECT_EQ(at(90, 50), kRed);  // the bounds end before their right and bottom edge
  EXPECT_EQ(at(95, 30), kRed);
  EXPECT_EQ(at(11, 11), kWhite);  // corners inside the bounds, outside the ellipse
  EXPECT_EQ(at(88, 48), kWhite);
  EXPECT_EQ(at(50, 30), kWhite);  // the ellipse's inside
  EXPECT_EQ(at(10, 30), kBlack);  // its outline touches the bounds in the middle of each side
  EXPECT_EQ(at(50, 10), kBlack);
  // The right and bottom outline pixels are looked for in the three columns or rows inside the
  // edge, x 89 to 87 and y 49 to 47, since where the last pixel of the outline falls depends on
  // the rasteriser.
  bool right = false, bottom = false;
  for (int d = 0; d < 3; ++d) {
    right = right || at(89 - d, 30) == kBlack;
    bottom = bottom || at(50, 49 - d) == kBlack;
  }
  EXPECT_TRUE(right);
  EXPECT_TRUE(bottom);

  Ptr<IViewObject2> view;
  ASSERT_EQ(object_->QueryInterface(IID_IViewObject2, view.out()), S_OK);
  RECTL r = {0, 0, 10, 10};
  // Only the content aspect is drawn, and any other aspect is refused with DV_E_DVASPECT.
  EXPECT_EQ(
      view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, image.dc(), &r, nullptr, nullptr, 0),
      DV_E_DVASPECT);
  // Without bounds, and not active in place, there is nowhere to draw.
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, image.dc(), nullptr,
                       nullptr, nullptr, 0),
            E_INVALIDARG);
}

TEST_F(ContainerTest, StreamSavesVersionOneAndTheExtent) {
  // 1000 x 500 is stored, and the change of extent is expected to make the control dirty.
  SIZEL size = {1000, 500};
  ASSERT_EQ(object_->SetExtent(DVASPECT_CONTENT, &size), S_OK);
  Ptr<IPersistStreamInit> persist;
  ASSERT_EQ(object_->QueryInterface(IID_IPersistStreamInit, persist.out()), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  Ptr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  // TRUE clears the dirty flag, which the next IsDirty check depends on.
  ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  ULARGE_INTEGER end = {};
  // A zero move relative to the current position reports where Save stopped, and that end must
  // equal what GetSizeMax promises.
  ASSERT_EQ(stream->Seek({}, STREAM_SEEK_CUR, &end), S_OK);
  ULARGE_INTEGER max = {};
  ASSERT_EQ(persist->GetSizeMax(&max), S_OK);
  EXPECT_EQ(end.QuadPart, max.QuadPart);
  ASSERT_EQ(stream->Seek({}, STREAM_SEEK_SET, nullptr), S_OK);
  // The saved state is read as three DWORDs: the version, then width and height.
  DWORD saved[3] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(saved, sizeof saved, &read), S_OK);
  ASSERT_EQ(read, sizeof saved);
  // The version keeps the major number in the high word and the minor in the low word, so
  // 0x00010000 is 1.0.
  EXPECT_EQ(saved[0], 0x00010000u);  // version 1.0
  EXPECT_EQ(saved[1], 1000u);
  EXPECT_EQ(saved[2], 500u);

  // A new control takes the state back.
  Ptr<IPersistStreamInit> loaded;
  // A second, independent instance; Load is called on it without InitNew, which the control must
  // accept.
  ASSERT_EQ(CoCreateInstance(CLSID_Tzcx, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit,
                             loaded.out()),
            S_OK);
  // Rewinds the stream, since reading it back left the position at the end.
  ASSERT_EQ(stream->Seek({}, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(loaded->Load(stream.get()), S_OK);
  const SIZEL back = Extent(loaded.get());
  EXPECT_EQ(back.cx, 1000);
  EXPECT_EQ(back.cy, 500);
  // A freshly loaded control is not dirty.
  EXPECT_EQ(loaded->IsDirty(), S_FALSE);
}

TEST_F(ContainerTest, DamagedStreamsAreRefusedAndChangeNothing) {
  // data holds up to three DWORDs and size is how many bytes of them the stream gets, so a stream
  // can be cut mid-field.
  struct Case {
    const char* name;
    DWORD data[3];
    ULONG size;
  };
  // 7 bytes holds the whole version but only 3 of the 4 bytes of the width; 0xFFFFFFFF and
  // 0x80000000 read as signed give -1 and the most negative int.
  const Case cases[] = {
      {"empty", {}, 0},
      {"cut in the extent", {0x00010000, 1000, 500}, 7},
      {"negative width", {0x00010000, 0xFFFFFFFF, 500}, 12},
      {"negative height", {0x00010000, 1000, 0x80000000}, 12},
  };
  Ptr<IPersistStreamInit> persist;
  ASSERT_EQ(object_->QueryInterface(IID_IPersistStreamInit, persist.out()), S_OK);
  // The extent before any load is the baseline that every refused load must leave untouched.
  const SIZEL before = Extent(persist.get());
  for (const Case& c : cases) {
    // Labels each failure with the case's name, since all the cases run in one test.
    SCOPED_TRACE(c.name);
    Ptr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    // A Write of 0 bytes is accepted, so the empty case gives an empty stream.
    ASSERT_EQ(stream->Write(c.data, c.size, nullptr), S_OK);
    ASSERT_EQ(stream->Seek({}, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_TRUE(FAILED(persist->Load(stream.get())));
    const SIZEL after = Extent(persist.get());
    EXPECT_EQ(after.cx, before.cx);
    EXPECT_EQ(after.cy, before.cy);
  }
}

// 3000 x 2000 is the extent that must come back through the storage.
TEST_F(ContainerTest, StorageRoundTripThroughOleSaveAndOleLoad) {
  SIZEL size = {3000, 2000};
  ASSERT_EQ(object_->SetExtent(DVASPECT_CONTENT, &size), S_OK);
  Ptr<IPersistStorage> persist;
  ASSERT_EQ(object_->QueryInterface(IID_IPersistStorage, persist.out()), S_OK);
  // OleSave writes the class ID into storage_ and then has the control save into it; TRUE says it
  // is the same storage the control was created on.
  ASSERT_EQ(OleSave(persist.get(), storage_.get(), TRUE), S_OK);
  // Takes the control out of its no-scribble state after the save, while it keeps the same
  // storage.
  ASSERT_EQ(persist->SaveCompleted(nullptr), S_OK);
  Ptr<IOleObject> loaded;
  // OleLoad reads the class from the storage, creates a second control and loads it from there, so
  // this checks the stored class as well as the extent.
  ASSERT_EQ(OleLoad(storage_.get(), IID_IOleObject, nullptr, loaded.out()), S_OK);
  const SIZEL back = Extent(loaded.get());
  EXPECT_EQ(back.cx, 3000);
  EXPECT_EQ(back.cy, 2000);
  // This second object is not the fixture's object_, so TearDown will not close it.
  loaded->Close(OLECLOSE_NOSAVE);
}

// A property bag that keeps what it is given.
class Bag final : public IPropertyBag {
 public:
  // Every stored VARIANT was copied in by Write and is freed here.
  ~Bag() {
    for (auto& value : values) VariantClear(&value.second);
  }
  // The bag lives on the stack, so no reference counting is done: AddRef and Release return fixed
  // numbers and QueryInterface hands out this pointer directly.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IPropertyBag) return E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // A name that was never written gives E_INVALIDARG, which is how the control sees a missing
  // property.
  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    const auto it = values.find(name);
    if (it == values.end()) return E_INVALIDARG;
    return VariantCopy(value, &it->second);
  }
  // The control's VARIANT is copied, so the bag's value stays valid after the control clears its
  // own.
  STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override {
    VARIANT copy;
    VariantInit(&copy);
    const HRESULT hr = VariantCopy(&copy, value);
    if (SUCCEEDED(hr)) values[name] = copy;
    return hr;
  }
  std::map<std::wstring, VARIANT> values;
};

TEST_F(ContainerTest, PropertyBagRoundTrip) {
  SIZEL size = {1234, 567};
  ASSERT_EQ(object_->SetExtent(DVASPECT_CONTENT, &size), S_OK);
  Ptr<IPersistPropertyBag> persist;
  ASSERT_EQ(object_->QueryInterface(IID_IPersistPropertyBag, persist.out()), S_OK);
  Bag bag;
  // TRUE, TRUE clears the dirty flag and asks for every property, not only the changed ones.
  ASSERT_EQ(persist->Save(&bag, TRUE, TRUE), S_OK);
  ASSERT_EQ(bag.values.count(L"_Version"), 1u);
  // The value is read as VT_I4 without checking its type first; it must hold the same 1.0 version
  // as the stream.
  EXPECT_EQ(V_I4(&bag.values[L"_Version"]), 0x00010000);

  Ptr<IPersistPropertyBag> loaded;
  ASSERT_EQ(CoCreateInstance(CLSID_Tzcx, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistPropertyBag,
                             loaded.out()),
            S_OK);
  // Unlike stream loading, this instance is initialised before Load, as a designer does with a new
  // property bag.
  ASSERT_EQ(loaded->InitNew(), S_OK);
  ASSERT_EQ(loaded->Load(&bag, nullptr), S_OK);
  const SIZEL back = Extent(loaded.get());
  EXPECT_EQ(back.cx, 1234);
  EXPECT_EQ(back.cy, 567);

  // An empty bag gives the defaults; a negative extent is refused.
  Bag empty;
  // With nothing in the bag, every Read fails, and the control is expected to keep its defaults
  // and still succeed.
  EXPECT_EQ(loaded->Load(&empty, nullptr), S_OK);
  VARIANT negative;
  VariantInit(&negative);
  V_VT(&negative) = VT_I4;
  V_I4(&negative) = -5;
  // Replaces the width already in the bag with -5, so only that one value makes the load fail.
  ASSERT_EQ(bag.Write(L"_ExtentX", &negative), S_OK);
  EXPECT_TRUE(FAILED(loaded->Load(&bag, nullptr)));
}

TEST_F(ContainerTest, TypeInformationOfTheLibraryAndItsInterfaces) {
  Ptr<IProvideClassInfo> provide;
  ASSERT_EQ(object_->QueryInterface(IID_IProvideClassInfo, provide.out()), S_OK);
  Ptr<ITypeInfo> coclass;
  ASSERT_EQ(provide->GetClassInfo(&coclass), S_OK);
  BSTR name = nullptr, doc = nullptr, help = nullptr;
  // MEMBERID_NIL asks for the coclass's own name and documentation, not a member's; unwanted
  // outputs are passed as null.
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_STREQ(name, L"Tzcx");
  EXPECT_STREQ(doc, L"Tzcx Control");
  SysFreeString(name);
  SysFreeString(doc);

  Ptr<ITypeLib> library;
  UINT index = 0;
  // The index of the coclass within the library is not checked.
  ASSERT_EQ(coclass->GetContainingTypeLib(&library, &index), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_TZCXLib));
  library->ReleaseTLibAttr(attr);
  // An index of -1 asks for the library's own documentation and help file.
  ASSERT_EQ(library->GetDocumentation(-1, &name, &doc, nullptr, &help), S_OK);
  EXPECT_STREQ(name, L"TZCXLib");
  EXPECT_STREQ(doc, L"tzcx ActiveX Control module");
  // The help file comes back as a path, so only its file name is searched for; a null path is
  // treated as empty.
  EXPECT_NE(std::wstring(help ? help : L"").find(L"tzcx.hlp"), std::wstring::npos);
  SysFreeString(name);
  SysFreeString(doc);
  SysFreeString(help);

  // The dispatch interface the control shows, with its fixed ids.
  Ptr<IDispatch> dispatch;
  ASSERT_EQ(object_->QueryInterface(IID_IDispatch, dispatch.out()), S_OK);
  Ptr<ITypeInfo> shown;
  // Index 0 is the only type information IDispatch provides, read with the neutral locale.
  ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &shown), S_OK);
  TYPEATTR* type = nullptr;
  ASSERT_EQ(shown->GetTypeAttr(&type), S_OK);
  EXPECT_EQ(type->typekind, TKIND_DISPATCH);
  EXPECT_TRUE(IsEqualGUID(type->guid, DIID__DTzcx));
  shown->ReleaseTypeAttr(type);
  const wchar_t* members[] = {L"TzResult", L"OpenRequest", L"CloseRequest", L"Command"};
  // The four members are expected to carry ids 1 to 4 in the order of the array, e.g. CloseRequest
  // at index 2 gets id 3.
  for (DISPID expected = 1; expected <= 4; ++expected) {
    // GetIDsOfNames takes non-const strings, so the literal is cast, and the call does not write
    // to it.
    LPOLESTR member = const_cast<LPOLESTR>(members[expected - 1]);
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &member, 1, 0, &id), S_OK) << expected;
    EXPECT_EQ(id, expected);
  }
  LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMember");
  DISPID id = 0;
  // An unknown name is refused outright rather than given an id.
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

// The members through IDispatch::Invoke, as a designer's property browser calls them: setting
// TzResult marks the control as modified.
TEST_F(ContainerTest, SettingTzResultMarksTheControlModified) {
  Ptr<IPersistStreamInit> persist;
  ASSERT_EQ(object_->QueryInterface(IID_IPersistStreamInit, persist.out()), S_OK);
  // InitNew starts a clean control, so the IsDirty check that follows isolates the effect of the
  // put.
  ASSERT_EQ(persist->InitNew(), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  Ptr<IDispatch> dispatch;
  ASSERT_EQ(object_->QueryInterface(IID_IDispatch, dispatch.out()), S_OK);
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BSTR;
  V_BSTR(&value) = SysAllocString(L"given");
  DISPID named = DISPID_PROPERTYPUT;
  // The fields are arguments, named-argument ids, then their counts; a property put needs its one
  // argument named DISPID_PROPERTYPUT.
  DISPPARAMS put = {&value, &named, 1, 1};
  // Id 1 is TzResult, as the type-information test checks.
  ASSERT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
            S_OK);
  // Frees the BSTR the test allocated; the control is expected to keep its own copy, which the get
  // below checks.
  VariantClear(&value);
  EXPECT_EQ(persist->IsDirty(), S_OK);

  VARIANT result;
  VariantInit(&result);
  // A get takes no arguments.
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ASSERT_EQ(
      dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
      S_OK);
  ASSERT_EQ(V_VT(&result), VT_BSTR);
  EXPECT_STREQ(V_BSTR(&result), L"given");
  VariantClear(&result);
  // A call of an id the control does not have.
  EXPECT_EQ(dispatch->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

// A form's site that offers windowless activation and records what the control does with it.
class WindowlessSite final : public IOleClientSite, public IOleInPlaceSiteWindowless {
 public:
  // The site has two bases, so each request is cast to the base whose vtable matches; IUnknown
  // goes through IOleClientSite, and every interface of the in-place chain goes through
  // IOleInPlaceSiteWindowless.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *object = static_cast<IOleClientSite*>(this);
    } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite ||
               iid == IID_IOleInPlaceSiteEx || iid == IID_IOleInPlaceSiteWindowless) {
      *object = static_cast<IOleInPlaceSiteWindowless*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // A successful QueryInterface counts a reference, so refs shows whether the control returns
    // everything it took.
    AddRef();
    return S_OK;
  }
  // The site lives on the stack: refs starts at 1 for the test's own hold and Release never
  // deletes.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // IOleClientSite
  STDMETHODIMP SaveObject() override { return S_OK; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IOleWindow, IOleInPlaceSite
  STDMETHODIMP GetWindow(HWND* window) override {
    *window = nullptr;
    // The site offers no window, so a control that needs a parent window cannot get one here.
    return E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  // Counts activation through the plain, windowed path, which a windowless control is expected not
  // to take.
  STDMETHODIMP OnInPlaceActivate() override {
    ++windowed_activations;
    return S_OK;
  }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame**, IOleInPlaceUIWindow**, LPRECT, LPRECT,
                                LPOLEINPLACEFRAMEINFO) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  // Both deactivation paths add to the same counter, so one deactivation gives 1 whichever one the
  // control calls.
  STDMETHODIMP OnInPlaceDeactivate() override {
    ++deactivations;
    return S_OK;
  }
  STDMETHODIMP DiscardUndoState() override { return S_OK; }
  STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }
  // IOleInPlaceSiteEx
  STDMETHODIMP OnInPlaceActivateEx(BOOL* no_redraw, DWORD flags) override {
    if (no_redraw) *no_redraw = FALSE;
    activate_flags = flags;
    ++windowless_activations;
    return S_OK;
  }
  STDMETHODIMP OnInPlaceDeactivateEx(BOOL) override {
    ++deactivations;
    return S_OK;
  }
  STDMETHODIMP RequestUIActivate() override { return S_OK; }
  // IOleInPlaceSiteWindowless
  STDMETHODIMP CanWindowlessActivate() override { return S_OK; }
  STDMETHODIMP GetCapture() override { return S_FALSE; }
  STDMETHODIMP SetCapture(BOOL) override { return S_OK; }
  STDMETHODIMP GetFocus() override { return S_FALSE; }
  STDMETHODIMP SetFocus(BOOL) override { return S_OK; }
  // No device context is lent out, so the control must draw with the DC it is given.
  STDMETHODIMP GetDC(LPCRECT, DWORD, HDC*) override { return E_NOTIMPL; }
  STDMETHODIMP ReleaseDC(HDC) override { return E_NOTIMPL; }
  STDMETHODIMP InvalidateRect(LPCRECT, BOOL) override { return S_OK; }
  STDMETHODIMP InvalidateRgn(HRGN, BOOL) override { return S_OK; }
  STDMETHODIMP ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
  STDMETHODIMP AdjustRect(LPRECT) override { return S_OK; }
  // Every window message is left unhandled.
  STDMETHODIMP OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) override { return S_FALSE; }

  ULONG refs = 1;
  int windowless_activations = 0;
  int windowed_activations = 0;
  int deactivations = 0;
  DWORD activate_flags = 0;
};

TEST_F(ContainerTest, ActivatesWindowlessInItsSite) {
  WindowlessSite site;
  ASSERT_EQ(object_->SetClientSite(&site), S_OK);
  RECT position = {20, 10, 120, 60};
  // position becomes the control's place on the form, from (20, 10) to (120, 60), which the
  // drawing below relies on.
  ASSERT_EQ(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, nullptr, &position), S_OK);
  EXPECT_EQ(site.windowless_activations, 1);
  EXPECT_EQ(site.windowed_activations, 0);
  EXPECT_EQ(site.activate_flags, static_cast<DWORD>(ACTIVATE_WINDOWLESS));
  Ptr<IOleInPlaceObjectWindowless> inplace;
  ASSERT_EQ(object_->QueryInterface(IID_IOleInPlaceObjectWindowless, inplace.out()), S_OK);
  // Starts non-null so that the check below proves the control cleared it.
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_EQ(inplace->GetWindow(&window), E_FAIL);  // no window of its own
  EXPECT_EQ(window, nullptr);
  LRESULT handled = 1;
  // A windowless control given a mouse click with no handling of its own returns S_FALSE.
  EXPECT_EQ(inplace->OnWindowMessage(WM_LBUTTONDOWN, 0, 0, &handled), S_FALSE);

  // Active, it draws where the site placed it when no bounds are given.
  MemoryBitmap image(140, 70, kRed);
  ASSERT_TRUE(image.ok());
  Ptr<IViewObject> view;
  ASSERT_EQ(object_->QueryInterface(IID_IViewObject, view.out()), S_OK);
  // With no bounds, the active control draws in its placed rectangle instead of failing as it does
  // when inactive.
  ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, image.dc(), nullptr,
                       nullptr, nullptr, 0),
            S_OK);
  // Near the top-left corner, inside the rectangle but outside the ellipse.
  EXPECT_EQ(image.at(22, 12), kWhite);  // inside the placed rectangle
  // The placed rectangle spans y 10 to 60, so its vertical middle, where the ellipse meets the
  // left side at x 20, is y 35.
  EXPECT_EQ(image.at(20, 35), kBlack);  // the ellipse touching its left side
  EXPECT_EQ(image.at(5, 5), kRed);      // outside it
  ASSERT_EQ(inplace->InPlaceDeactivate(), S_OK);
  EXPECT_EQ(site.deactivations, 1);
  ASSERT_EQ(object_->SetClientSite(nullptr), S_OK);
  // Clearing the client site must return every reference the control took, leaving only the test's
  // starting one.
  EXPECT_EQ(site.refs, 1u);  // the control let go of the site
}

// A sink of the event interface: an IDispatch that is never called.
class Sink final : public IDispatch {
 public:
  // Answers as the event interface as well as IDispatch, since Advise asks the sink for the
  // connection's interface.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != DIID__DTzcxEvents) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    AddRef();
    return S_OK;
  }
  // The sink lives on the stack; refs starts at 1 and counts the references the connection point
  // holds.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Counts calls, so the test can check that no event is fired.
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    ++calls;
    return S_OK;
  }
  ULONG refs = 1;
  int calls = 0;
};

TEST_F(ContainerTest, EventInterfaceWithoutEvents) {
  Ptr<IProvideClassInfo2> provide;
  ASSERT_EQ(object_->QueryInterface(IID_IProvideClassInfo2, provide.out()), S_OK);
  GUID events = {};
  // The default source interface is the outgoing event interface a designer connects to.
  ASSERT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
  EXPECT_TRUE(IsEqualGUID(events, DIID__DTzcxEvents));

  Ptr<IConnectionPointContainer> container;
  ASSERT_EQ(object_->QueryInterface(IID_IConnectionPointContainer, container.out()), S_OK);
  Ptr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__DTzcxEvents, &point), S_OK);
  Ptr<IConnectionPoint> none;
  // Only the event interface has a connection point; property-change notifications are not
  // offered.
  EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, &none), CONNECT_E_NOCONNECTION);
  IID iid = {};
  ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, DIID__DTzcxEvents));

  Sink sink;
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  // Zero is never handed out as a cookie.
  EXPECT_NE(cookie, 0u);
  EXPECT_GT(sink.refs, 1u);  // the connection holds the sink
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(sink.refs, 1u);
  // A cookie already used for Unadvise is refused the second time.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sink.calls, 0);

  Ptr<IEnumConnectionPoints> all;
  ASSERT_EQ(container->EnumConnectionPoints(&all), S_OK);
  IConnectionPoint* found[2] = {};
  ULONG fetched = 0;
  // Asking for two points and getting only one, with S_FALSE, shows that the container has exactly
  // one.
  EXPECT_EQ(all->Next(2, found, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  // The raw array does not release what it holds, so the one point fetched is released by hand.
  found[0]->Release();

  // The event interface has no members.
  Ptr<ITypeInfo> coclass;
  ASSERT_EQ(provide->GetClassInfo(&coclass), S_OK);
  Ptr<ITypeLib> library;
  // The index of the coclass is not needed, so null is passed for it.
  ASSERT_EQ(coclass->GetContainingTypeLib(&library, nullptr), S_OK);
  Ptr<ITypeInfo> event_info;
  ASSERT_EQ(library->GetTypeInfoOfGuid(DIID__DTzcxEvents, &event_info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(event_info->GetTypeAttr(&attr), S_OK);
  // Neither methods nor properties: the interface declares no events.
  EXPECT_EQ(attr->cFuncs, 0);
  EXPECT_EQ(attr->cVars, 0);
  event_info->ReleaseTypeAttr(attr);
}

TEST_F(ContainerTest, PropertyPageNamedGeneral) {
  Ptr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(object_->QueryInterface(IID_ISpecifyPropertyPages, specify.out()), S_OK);
  CAUUID pages = {};
  // The CLSID array is allocated with CoTaskMemAlloc and belongs to the caller.
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  // The CLSID is copied out before the array is freed.
  const CLSID page_class = pages.pElems[0];
  CoTaskMemFree(pages.pElems);
  EXPECT_TRUE(IsEqualCLSID(page_class, ClassOf(L"TZCX.TzcxPropPage.1")));

  Ptr<IPropertyPage> page;
  ASSERT_EQ(
      CoCreateInstance(page_class, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.out()),
      S_OK);
  PROPPAGEINFO info = {};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"General");
  EXPECT_GT(info.size.cx, 0);
  EXPECT_GT(info.size.cy, 0);
  // The title string belongs to the caller and is freed with the COM allocator.
  CoTaskMemFree(info.pszTitle);

  // Its dialog holds the one text. (Wine without a display makes no windows, so the dialog's
  // template is read rather than shown.)
  const HMODULE module =
      LoadLibraryExW(RegisteredServer().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  // The resource is looked up by the numeric id 200 and resource type 5.
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(200), MAKEINTRESOURCEW(5));
  ASSERT_NE(found, nullptr);
  // A loaded resource needs no unlock or free of its own; it stays valid until FreeLibrary.
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::wstring_view todo =
      L"TODO: Place controls to manipulate properties of Tzcx Control on this dialog.";
  const std::string_view dialog(bytes, SizeofResource(module, found));
  // The dialog stores its text as UTF-16, so the wide literal is searched for as raw bytes, two
  // per character and without its terminator.
  const std::string_view wanted(reinterpret_cast<const char*>(todo.data()),
                                todo.size() * sizeof(wchar_t));
  EXPECT_NE(dialog.find(wanted), std::string_view::npos);
  FreeLibrary(module);
}

// The module's own entry points, called directly: the class objects it has and refuses, and
// whether it may be unloaded while objects live.
// The module is the one registered as the control's in-process server.
TEST(ModuleTest, ClassObjectsAndUnloading) {
  // This test has no fixture, so it initialises OLE itself.
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  const std::wstring key = L"CLSID\\{E644BB57-9077-4886-88A3-D77E16CE15B2}\\InprocServer32";
  wchar_t model[32] = {};
  // The size is again in bytes, so 64 for the 32 wide characters.
  DWORD size = sizeof model;
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"ThreadingModel", RRF_RT_REG_SZ, nullptr,
                         model, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(model, L"Apartment");
  const HMODULE module = LoadLibraryW(RegisteredServer().c_str());
  ASSERT_NE(module, nullptr);
  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  using CanUnload = HRESULT(WINAPI*)();
  // GetProcAddress returns a FARPROC, which is cast through void* to the entry point's own
  // signature.
  const auto get_class = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  const auto can_unload = reinterpret_cast<CanUnload>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(get_class, nullptr);
  ASSERT_NE(can_unload, nullptr);
  Ptr<IClassFactory> none;
  // IID_IDispatch is passed as a class ID the module does not serve, so it must refuse to hand out
  // a factory.
  EXPECT_EQ(get_class(IID_IDispatch, IID_IClassFactory, none.out()), CLASS_E_CLASSNOTAVAILABLE);

  // With no objects of the module alive, it reports that it may be unloaded.
  EXPECT_EQ(can_unload(), S_OK);
  {
    Ptr<IClassFactory> factory;
    ASSERT_EQ(get_class(CLSID_Tzcx, IID_IClassFactory, factory.out()), S_OK);
    Ptr<IUnknown> outer_refused;
    // Any non-null outer unknown asks for aggregation, and the factory's own pointer serves as
    // one; the control refuses to be aggregated.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.get()), IID_IUnknown,
                                      outer_refused.out()),
              CLASS_E_NOAGGREGATION);
    Ptr<IOleObject> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOleObject, object.out()), S_OK);
    // A live object keeps the module loaded.
    EXPECT_EQ(can_unload(), S_FALSE);
  }
  // Leaving the block released the object and the factory, so unloading is allowed again.
  EXPECT_EQ(can_unload(), S_OK);
  FreeLibrary(module);
}

}  // namespace
