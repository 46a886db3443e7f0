// COM at the edge of the shell's interfaces: a pointer that releases its reference, and
// the IUnknown of an object of one interface that lives on the heap for as long as
// anyone holds a reference to it.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>

namespace velundra::platform::win32 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller holds.
  explicit ComPtr(T* adopted) : p_(adopted) {}
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// Made with one reference, which its maker holds; deleted, as what it is, with the last.
// (COM interfaces have no virtual destructor by design: no one deletes through them.)
// `Base` is `Interface` itself or a class that implements it; `iid` names `Interface` where
// the headers declare no __uuidof for it (the WebView2 SDK's handler interfaces).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Base, class Interface = Base>
class ComObject : public Base {
 public:
  ComObject() : iid_(__uuidof(Interface)) {}
  explicit ComObject(const IID& iid) : iid_(iid) {}
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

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
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

}  // namespace velundra::platform::win32
