// The reference count and QueryInterface of a COM object that this program implements
// (the window's WebView2 handlers; the tests' stand-in of the loader uses it too): one
// interface besides IUnknown. COM interfaces have no virtual destructor by design: the
// object deletes itself, as its own final class, when its last reference goes.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace velundra::webview {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// `Base` is `Interface` itself or a class that implements it.
template <class Base, class Interface = Base>
class ComObject : public Base {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
  const IID& iid_;
  LONG refs_ = 1;
};
#pragma GCC diagnostic pop

}  // namespace velundra::webview
