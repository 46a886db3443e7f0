// A stand-in of the WebView2 loader for the tests of velundra.exe under Wine, which has no
// WebView2 runtime. Placed beside the program as WebView2Loader.dll in a test folder (never
// beside a shipped program), it gives the objects that the window uses and behaves as the
// SDK's idl documents where the window depends on it:
// - every completion and event reaches the program later, from its message loop, never
//   inside the call that starts or registers it;
// - WebResourceRequested only for addresses that match an added filter;
// - a navigation raises NavigationStarting (which may cancel it), then the request of the
//   document, ContentLoading and NavigationCompleted;
// - web messages both ways (WebMessageReceived with the document's address as its source,
//   PostWebMessageAsJson recorded);
// - ProcessFailed, NewWindowRequested, WindowCloseRequested and (ICoreWebView2_11)
//   ContextMenuRequested when the script asks; ProcessFailed for a render process that
//   does not respond raised again every few seconds for as long as the script says;
// - creation failures with the HRESULTs the idl lists;
// - the settings up to ICoreWebView2Settings5 (pinch zoom), and the controller's bounds
//   and visibility as the program sets them.
// The program's dialogs are real: each one it shows is recorded (its texts, its buttons,
// how many were open at once) and answered as the script says, by a window message to
// the button a user would press.
// It ends the run (exit code 86, a line on standard error) when the program runs a message
// loop inside one of its event handlers, and (exit code 87) when it calls an object from
// a thread other than the one that made the environment.
//
// The run is driven by a JSON script named by VELUNDRA_WEBVIEW2_SCRIPT, and what happened
// is written, one JSON object a line, to the file VELUNDRA_WEBVIEW2_LOG names.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "WebView2.h"
#include "standin_bases.hpp"
#include "shell/win32/com_object.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

// COM interfaces have no virtual destructor by design; each object here deletes itself, as
// its own final class, when its last reference goes.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

constexpr int kPumpedInsideHandler = 86;
constexpr int kWrongThread = 87;
constexpr UINT kLater = WM_APP + 7;
constexpr UINT_PTR kWaitTimer = 1;
constexpr UINT_PTR kRepeatTimer = 2;
constexpr UINT_PTR kDialogTimer = 3;

std::string narrow(const wchar_t* w) {
  if (!w) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

LPWSTR co_text(const std::string& s) {
  const std::wstring w = widen(s);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(w.c_str(), w.c_str() + w.size() + 1, out);
  return out;
}

double now_ms() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// ---- the run: its script, its record, its checks

struct Run {
  json script = json::object();
  std::ofstream log;
  DWORD uiThread = 0;
  HWND queueWindow = nullptr;
  std::deque<std::function<void()>> later;
  int inHandler = 0;
  std::string handlerName;
  size_t environments = 0;
  size_t controllers = 0;
  size_t nextStep = 0;
  bool stepsStarted = false;
  // Waiting for a reply: its id and the time it gives up.
  uint64_t waitingFor = 0;
  double waitUntil = 0;
  // Waiting for a file to appear (what the test makes once it sees its signal).
  std::wstring waitFile;
  std::map<uint64_t, double> sentAt;  // call id -> when its message went to the program
  std::map<uint64_t, json> replies;   // call id -> the reply
  json lastValues = json::object();   // the last value of each member of a reply's value
  double startMs = 0;                 // when the run began: times in the record count from it
  // A ProcessFailed report raised again and again (as the runtime does for a render
  // process that does not respond): its kind, its interval and when it stops.
  int repeatKind = 0;
  double repeatUntil = 0;
  // The dialogs the program showed, by their window, in the order they appeared, and the
  // answer each gets (by a window message to its button) once its time has come.
  struct Dialog {
    HWND window;
    int index;
    std::string answer;
    double answerAt;
    bool answered;
  };
  std::vector<Dialog> dialogs;
};

Run& run() {
  static Run r;
  return r;
}

void record(json line) {
  Run& r = run();
  if (!r.log.is_open()) return;
  line["atMs"] = now_ms() - r.startMs;
  r.log << line.dump() << "\n";
  r.log.flush();
}

[[noreturn]] void end_run(int code, const std::string& why) {
  std::fprintf(stderr, "webview2 stand-in: %s\n", why.c_str());
  std::fflush(stderr);
  record({{"fail", why}, {"code", code}});
  ExitProcess(static_cast<UINT>(code));
}

void on_ui_thread(const char* what) {
  Run& r = run();
  if (r.uiThread && GetCurrentThreadId() != r.uiThread) {
    end_run(kWrongThread, std::string(what) + " was called from a thread other than the window's");
  }
}

LRESULT CALLBACK watch_messages(int code, WPARAM wp, LPARAM lp) {
  Run& r = run();
  if (code >= 0 && r.inHandler > 0 && (code != HC_ACTION || wp == PM_REMOVE)) {
    end_run(kPumpedInsideHandler, "the program ran a message loop inside its " + r.handlerName + " handler");
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK watch_modal(int code, WPARAM wp, LPARAM lp) {
  Run& r = run();
  if (code >= 0 && r.inHandler > 0) {
    end_run(kPumpedInsideHandler, "the program showed modal UI inside its " + r.handlerName + " handler");
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

void post_later(std::function<void()> fn) {
  Run& r = run();
  r.later.push_back(std::move(fn));
  PostMessageW(r.queueWindow, kLater, 0, 0);
}

// Calls one of the program's handlers; the time it took goes back to the caller.
template <class F>
double in_handler(const char* name, F&& call) {
  Run& r = run();
  ++r.inHandler;
  r.handlerName = name;
  const double start = now_ms();
  call();
  const double took = now_ms() - start;
  --r.inHandler;
  return took;
}

void run_steps();

// ---- COM plumbing

template <class Base, class Interface, const IID& kIid>
class Object : public velundra::webview::ComObject<Base, Interface> {
 public:
  Object() : velundra::webview::ComObject<Base, Interface>(kIid) {}
};

template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* raw, bool addRef = true) : p(raw) {
    if (p && addRef) p->AddRef();
  }
  Ref(const Ref& o) : p(o.p) {
    if (p) p->AddRef();
  }
  Ref& operator=(const Ref& o) {
    if (o.p) o.p->AddRef();
    if (p) p->Release();
    p = o.p;
    return *this;
  }
  ~Ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The handlers registered for one event.
template <class Handler>
class Event {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = ++next_;
    handlers_.emplace_back(token->value, Ref<Handler>(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(handlers_, [&](const auto& h) { return h.first == token.value; });
    return S_OK;
  }
  template <class... Args>
  double fire(const char* name, Args... args) {
    double took = 0;
    auto copy = handlers_;
    for (auto& [token, handler] : copy) took += in_handler(name, [&] { handler->Invoke(args...); });
    return took;
  }
  bool empty() const { return handlers_.empty(); }

 private:
  std::vector<std::pair<int64_t, Ref<Handler>>> handlers_;
  int64_t next_ = 0;
};

// ---- the objects

class Response final : public Object<NotImplemented_ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override {
    on_ui_thread("ICoreWebView2WebResourceResponse::get_StatusCode");
    *v = status_;
    return S_OK;
  }
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::string& headers() const { return headers_; }
  std::string body() const {
    std::string out;
    if (!content_) return out;
    LARGE_INTEGER zero{};
    content_->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(content_->Read(buffer, sizeof(buffer), &got)) && got > 0) out.append(buffer, got);
    return out;
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::string reason_;
  std::string headers_;
};

class Request final : public Object<NotImplemented_ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method) : uri_(std::move(uri)), method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    on_ui_thread("ICoreWebView2WebResourceRequest::get_Uri");
    *v = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override {
    on_ui_thread("ICoreWebView2WebResourceRequest::get_Method");
    *v = co_text(method_);
    return S_OK;
  }

 private:
  std::string uri_;
  std::string method_;
};

class RequestedArgs final
    : public Object<NotImplemented_ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2WebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  RequestedArgs(std::string uri, std::string method, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(new Request(std::move(uri), std::move(method)), false), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override {
    on_ui_thread("ICoreWebView2WebResourceRequestedEventArgs::get_Request");
    request_->AddRef();
    *v = request_.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* v) override {
    on_ui_thread("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
    // Only responses made by this environment exist here.
    response_ = Ref<Response>(static_cast<Response*>(v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* v) override {
    *v = context_;
    return S_OK;
  }
  Response* response() const { return response_.p; }

 private:
  Ref<Request> request_;
  Ref<Response> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

class StartingArgs final
    : public Object<NotImplemented_ICoreWebView2NavigationStartingEventArgs, ICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  StartingArgs(std::string uri, UINT64 id, bool user) : uri_(std::move(uri)), id_(id), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    on_ui_thread("ICoreWebView2NavigationStartingEventArgs::get_Uri");
    *v = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    *v = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    on_ui_thread("ICoreWebView2NavigationStartingEventArgs::put_Cancel");
    cancel_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    *v = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  UINT64 id_;
  BOOL user_;
  BOOL cancel_ = FALSE;
};

class LoadingArgs final
    : public Object<NotImplemented_ICoreWebView2ContentLoadingEventArgs, ICoreWebView2ContentLoadingEventArgs, IID_ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit LoadingArgs(UINT64 id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    *v = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
};

class MessageArgs final
    : public Object<NotImplemented_ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string message) : source_(std::move(source)), message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    on_ui_thread("ICoreWebView2WebMessageReceivedEventArgs::get_Source");
    *v = co_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
    on_ui_thread("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson");
    *v = co_text(message_);
    return S_OK;
  }

 private:
  std::string source_;
  std::string message_;
};

class NewWindowArgs final
    : public Object<NotImplemented_ICoreWebView2NewWindowRequestedEventArgs, ICoreWebView2NewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    on_ui_thread("ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
    handled_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    *v = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = TRUE;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  BOOL handled_ = FALSE;
};

class FailedArgs final
    : public Object<NotImplemented_ICoreWebView2ProcessFailedEventArgs, ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
    on_ui_thread("ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
    *v = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// The settings answer for ICoreWebView2Settings and its versions up to the fifth (pinch
// zoom); the versions between keep the flags they add too.
class Settings final : public Object<NotImplemented_ICoreWebView2Settings5, ICoreWebView2Settings, IID_ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    static const IID* const versions[] = {&IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                                          &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5};
    for (const IID* iid : versions) {
      if (out && IsEqualIID(riid, *iid)) {
        *out = static_cast<ICoreWebView2Settings5*>(this);
        AddRef();
        return S_OK;
      }
    }
    return Object::QueryInterface(riid, out);
  }
  json values = json::object();
#define STANDIN_FLAG(Name)                                                   \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override {                   \
    on_ui_thread("ICoreWebView2Settings::get_" #Name);                       \
    *v = values.value(#Name, true) ? TRUE : FALSE;                           \
    return S_OK;                                                             \
  }                                                                          \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {                    \
    on_ui_thread("ICoreWebView2Settings::put_" #Name);                       \
    values[#Name] = v != FALSE;                                              \
    return S_OK;                                                             \
  }
  STANDIN_FLAG(IsScriptEnabled)
  STANDIN_FLAG(IsWebMessageEnabled)
  STANDIN_FLAG(AreDefaultScriptDialogsEnabled)
  STANDIN_FLAG(IsStatusBarEnabled)
  STANDIN_FLAG(AreDevToolsEnabled)
  STANDIN_FLAG(AreDefaultContextMenusEnabled)
  STANDIN_FLAG(AreHostObjectsAllowed)
  STANDIN_FLAG(IsZoomControlEnabled)
  STANDIN_FLAG(IsBuiltInErrorPageEnabled)
  STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled)
  STANDIN_FLAG(IsPasswordAutosaveEnabled)
  STANDIN_FLAG(IsGeneralAutofillEnabled)
  STANDIN_FLAG(IsPinchZoomEnabled)
#undef STANDIN_FLAG
};

class MenuItem final : public Object<NotImplemented_ICoreWebView2ContextMenuItem, ICoreWebView2ContextMenuItem,
                                     IID_ICoreWebView2ContextMenuItem> {
 public:
  explicit MenuItem(std::string name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override {
    on_ui_thread("ICoreWebView2ContextMenuItem::get_Name");
    *v = co_text(name_);
    return S_OK;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class MenuItems final : public Object<NotImplemented_ICoreWebView2ContextMenuItemCollection,
                                      ICoreWebView2ContextMenuItemCollection, IID_ICoreWebView2ContextMenuItemCollection> {
 public:
  std::vector<Ref<MenuItem>> items;
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* v) override {
    on_ui_thread("ICoreWebView2ContextMenuItemCollection::get_Count");
    *v = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem** v) override {
    on_ui_thread("ICoreWebView2ContextMenuItemCollection::GetValueAtIndex");
    if (i >= items.size()) return E_INVALIDARG;
    items[i]->AddRef();
    *v = items[i].p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 i) override {
    on_ui_thread("ICoreWebView2ContextMenuItemCollection::RemoveValueAtIndex");
    if (i >= items.size()) return E_INVALIDARG;
    items.erase(items.begin() + i);
    return S_OK;
  }
};

class MenuTarget final : public Object<NotImplemented_ICoreWebView2ContextMenuTarget, ICoreWebView2ContextMenuTarget,
                                       IID_ICoreWebView2ContextMenuTarget> {
 public:
  MenuTarget(bool editable, bool selection) : editable_(editable), selection_(selection) {}
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* v) override {
    on_ui_thread("ICoreWebView2ContextMenuTarget::get_IsEditable");
    *v = editable_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* v) override {
    on_ui_thread("ICoreWebView2ContextMenuTarget::get_HasSelection");
    *v = selection_;
    return S_OK;
  }

 private:
  BOOL editable_;
  BOOL selection_;
};

class MenuArgs final : public Object<NotImplemented_ICoreWebView2ContextMenuRequestedEventArgs,
                                     ICoreWebView2ContextMenuRequestedEventArgs,
                                     IID_ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  MenuArgs(bool editable, bool selection, const std::vector<std::string>& names)
      : target_(new MenuTarget(editable, selection), false), items(new MenuItems, false) {
    for (const auto& n : names) items->items.emplace_back(new MenuItem(n), false);
  }
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** v) override {
    on_ui_thread("ICoreWebView2ContextMenuRequestedEventArgs::get_MenuItems");
    items->AddRef();
    *v = items.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** v) override {
    on_ui_thread("ICoreWebView2ContextMenuRequestedEventArgs::get_ContextMenuTarget");
    target_->AddRef();
    *v = target_.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    on_ui_thread("ICoreWebView2ContextMenuRequestedEventArgs::put_Handled");
    handled = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    *v = handled;
    return S_OK;
  }

 private:
  Ref<MenuTarget> target_;

 public:
  Ref<MenuItems> items;
  BOOL handled = FALSE;
};

class View;

class Controller final : public Object<NotImplemented_ICoreWebView2Controller, ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  Controller(HWND parent, View* view);
  ~Controller() override;
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    on_ui_thread("ICoreWebView2Controller::get_IsVisible");
    *v = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    on_ui_thread("ICoreWebView2Controller::put_IsVisible");
    record({{"call", "put_IsVisible"}, {"visible", v != FALSE}});
    visible_ = v;
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* v) override {
    on_ui_thread("ICoreWebView2Controller::get_Bounds");
    *v = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT v) override {
    on_ui_thread("ICoreWebView2Controller::put_Bounds");
    record({{"call", "put_Bounds"}, {"bounds", {v.left, v.top, v.right, v.bottom}}});
    bounds_ = v;
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    on_ui_thread("ICoreWebView2Controller::MoveFocus");
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override {
    *v = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    on_ui_thread("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
    ++moves;
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override;
  bool closed() const { return closed_; }
  HWND parent() const { return parent_; }
  BOOL visible() const { return visible_; }
  RECT bounds() const { return bounds_; }
  int moves = 0;

 private:
  HWND parent_;
  Ref<View> view_;
  BOOL visible_ = FALSE;
  RECT bounds_{};
  bool closed_ = false;
};

class Environment;

// The web view answers for ICoreWebView2 and its versions up to ICoreWebView2_11 (whose
// ContextMenuRequested it models; the versions between add nothing it models).
class View final : public Object<NotImplemented_ICoreWebView2_11, ICoreWebView2, IID_ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    static const IID* const versions[] = {&IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                                          &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7,
                                          &IID_ICoreWebView2_8, &IID_ICoreWebView2_9, &IID_ICoreWebView2_10,
                                          &IID_ICoreWebView2_11};
    for (const IID* iid : versions) {
      if (out && IsEqualIID(riid, *iid)) {
        *out = static_cast<ICoreWebView2_11*>(this);
        AddRef();
        return S_OK;
      }
    }
    return Object::QueryInterface(riid, out);
  }
  Event<ICoreWebView2ContextMenuRequestedEventHandler> contextMenuRequested;
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    on_ui_thread("ICoreWebView2_11::add_ContextMenuRequested");
    return contextMenuRequested.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken t) override {
    on_ui_thread("ICoreWebView2_11::remove_ContextMenuRequested");
    return contextMenuRequested.remove(t);
  }
  explicit View(Environment* environment) : environment_(environment) {}
  Controller* controller = nullptr;  // the controller that owns this view (not counted)
  Ref<Settings> settings{new Settings, false};
  std::string source = "about:blank";
  std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  std::vector<std::string> scripts;
  int reloads = 0;
  bool loadedOnce = false;
  bool closed = false;
  UINT64 nextNavigation = 1;

  Event<ICoreWebView2WebResourceRequestedEventHandler> resourceRequested;
  Event<ICoreWebView2NavigationStartingEventHandler> navigationStarting;
  Event<ICoreWebView2NavigationStartingEventHandler> frameNavigationStarting;
  Event<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted;
  Event<ICoreWebView2ContentLoadingEventHandler> contentLoading;
  Event<ICoreWebView2WebMessageReceivedEventHandler> messageReceived;
  Event<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested;
  Event<ICoreWebView2WindowCloseRequestedEventHandler> closeRequested;
  Event<ICoreWebView2ProcessFailedEventHandler> processFailed;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override {
    on_ui_thread("ICoreWebView2::get_Settings");
    settings->AddRef();
    *v = settings.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    on_ui_thread("ICoreWebView2::get_Source");
    *v = co_text(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    on_ui_thread("ICoreWebView2::Navigate");
    if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    const std::string target = narrow(uri);
    record({{"call", "Navigate"}, {"uri", target}});
    Ref<View> self(this);
    post_later([self, target] { self.p->navigate(target, false, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    on_ui_thread("ICoreWebView2::Reload");
    if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ++reloads;
    record({{"call", "Reload"}, {"reloads", reloads}});
    Ref<View> self(this);
    const std::string target = source;
    post_later([self, target] { self.p->navigate(target, false, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    on_ui_thread("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
    if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    scripts.push_back(narrow(script));
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    const std::wstring id = std::to_wstring(scripts.size());
    post_later([done, id] {
      if (done) in_handler("AddScriptToExecuteOnDocumentCreated completion", [&] { done->Invoke(S_OK, id.c_str()); });
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    on_ui_thread("ICoreWebView2::AddWebResourceRequestedFilter");
    filters.emplace_back(narrow(uri), context);
    record({{"call", "AddWebResourceRequestedFilter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    on_ui_thread("ICoreWebView2::PostWebMessageAsJson");
    if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!settings->values.value("IsWebMessageEnabled", true)) return E_INVALIDARG;
    const std::string text = narrow(message);
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) end_run(88, "the program posted a web message that is not JSON: " + text.substr(0, 200));
    received(parsed);
    return S_OK;
  }
#define STANDIN_EVENT(Name, Member, Handler)                                                    \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* t) override {        \
    on_ui_thread("ICoreWebView2::add_" #Name);                                                  \
    return Member.add(h, t);                                                                    \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken t) override {                  \
    on_ui_thread("ICoreWebView2::remove_" #Name);                                               \
    return Member.remove(t);                                                                    \
  }
  STANDIN_EVENT(WebResourceRequested, resourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  STANDIN_EVENT(NavigationStarting, navigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(FrameNavigationStarting, frameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(NavigationCompleted, navigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(ContentLoading, contentLoading, ICoreWebView2ContentLoadingEventHandler)
  STANDIN_EVENT(WebMessageReceived, messageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  STANDIN_EVENT(NewWindowRequested, newWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(WindowCloseRequested, closeRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  STANDIN_EVENT(ProcessFailed, processFailed, ICoreWebView2ProcessFailedEventHandler)
#undef STANDIN_EVENT

  bool filtered(const std::string& uri) const {
    for (const auto& [pattern, context] : filters) {
      if (wildcard(pattern, uri)) return true;
    }
    return false;
  }

  // A request the web view makes: answered by the program only where a filter covers it.
  json request(const std::string& uri, const std::string& method, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    json line = {{"request", uri}, {"method", method}};
    if (!filtered(uri)) {
      line["filtered"] = false;
      record(line);
      return line;
    }
    line["filtered"] = true;
    Ref<RequestedArgs> args(new RequestedArgs(uri, method, context), false);
    line["handlerMs"] = resourceRequested.fire("WebResourceRequested", static_cast<ICoreWebView2*>(this),
                                               static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.p));
    if (Response* res = args->response()) {
      line["status"] = res->status();
      line["reason"] = res->reason();
      line["headers"] = res->headers();
      const std::string body = res->body();
      line["bodyBytes"] = body.size();
      line["bodyStart"] = body.substr(0, 120);
    } else {
      line["status"] = nullptr;
    }
    record(line);
    return line;
  }

  // A navigation of the main document (or of a frame), as the runtime raises it.
  void navigate(const std::string& uri, bool user, bool frame) {
    if (closed) return;
    const UINT64 id = nextNavigation++;
    Ref<StartingArgs> starting(new StartingArgs(uri, id, user), false);
    auto& event = frame ? frameNavigationStarting : navigationStarting;
    event.fire(frame ? "FrameNavigationStarting" : "NavigationStarting", static_cast<ICoreWebView2*>(this),
               static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting.p));
    record({{"navigation", uri}, {"frame", frame}, {"cancelled", starting->cancelled()}});
    if (starting->cancelled() || frame) return;
    Ref<View> self(this);
    post_later([self, uri, id] { self.p->load(uri, id); });
  }

  void load(const std::string& uri, UINT64 id) {
    if (closed) return;
    const json answer = request(uri, "GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    if (!answer.value("filtered", false)) {
      // The runtime would go to the network; nothing under ".invalid" answers there.
      record({{"loaded", uri}, {"ok", false}, {"why", "not answered by the program"}});
      return;
    }
    source = uri;
    Ref<LoadingArgs> loading(new LoadingArgs(id), false);
    contentLoading.fire("ContentLoading", static_cast<ICoreWebView2*>(this),
                        static_cast<ICoreWebView2ContentLoadingEventArgs*>(loading.p));
    const bool ok = answer["status"].is_number() && answer["status"].get<int>() == 200;
    record({{"loaded", uri}, {"ok", ok}, {"scripts", scripts.size()}});
    if (ok && !loadedOnce) {
      loadedOnce = true;
      post_later([] { run_steps(); });
    }
  }

  void page_message(const std::string& text) {
    Ref<MessageArgs> args(new MessageArgs(source, text), false);
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_number_unsigned()) {
      run().sentAt[parsed["id"].get<uint64_t>()] = now_ms();
    }
    const double took = messageReceived.fire("WebMessageReceived", static_cast<ICoreWebView2*>(this),
                                             static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.p));
    json line = {{"message", parsed.is_discarded() ? json(text) : parsed}, {"handlerMs", took}};
    record(line);
  }

  void received(const json& message) {
    Run& r = run();
    json line = {{"posted", message}};
    if (message.is_object() && message.contains("id") && message["id"].is_number_unsigned()) {
      const uint64_t id = message["id"].get<uint64_t>();
      if (r.sentAt.count(id)) line["afterMs"] = now_ms() - r.sentAt[id];
      r.replies[id] = message;
      if (message.contains("value") && message["value"].is_object()) {
        for (auto& [k, v] : message["value"].items()) r.lastValues[k] = v;
      }
    }
    record(line);
  }

 private:
  static bool wildcard(const std::string& pattern, const std::string& text) {
    // "*" stands for any run of characters, as in the SDK's filters.
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
      if (p < pattern.size() && pattern[p] == '*') {
        star = p++;
        mark = t;
      } else if (p < pattern.size() && pattern[p] == text[t]) {
        ++p;
        ++t;
      } else if (star != std::string::npos) {
        p = star + 1;
        t = ++mark;
      } else {
        return false;
      }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
  }
  Environment* environment_;
};

Controller::Controller(HWND parent, View* view) : parent_(parent), view_(view) { view->controller = this; }
Controller::~Controller() {
  if (view_) view_->controller = nullptr;
}

HRESULT Controller::Close() {
  on_ui_thread("ICoreWebView2Controller::Close");
  if (!closed_) record({{"call", "Close"}});
  closed_ = true;
  if (view_) view_->closed = true;
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** v) {
  on_ui_thread("ICoreWebView2Controller::get_CoreWebView2");
  if (!v) return E_POINTER;
  view_->AddRef();
  *v = view_.p;
  return S_OK;
}

// The view of the newest controller, for the script's steps.
Ref<View>& current_view() {
  static Ref<View> view;
  return view;
}

HRESULT next_failure(const char* list) {
  json& failures = run().script[list];
  if (!failures.is_array() || failures.empty()) return S_OK;
  const auto code = static_cast<HRESULT>(failures[0].get<int64_t>());
  failures.erase(failures.begin());
  return code;
}

class Environment final : public Object<NotImplemented_ICoreWebView2Environment, ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    on_ui_thread("ICoreWebView2Environment::CreateCoreWebView2Controller");
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    ++run().controllers;
    const HRESULT failure = next_failure("controllerFails");
    record({{"call", "CreateCoreWebView2Controller"}, {"result", static_cast<int64_t>(failure)}});
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    Ref<Environment> self(this);
    post_later([done, self, parent, failure] {
      if (FAILED(failure)) {
        in_handler("CreateCoreWebView2Controller completion", [&] { done->Invoke(failure, nullptr); });
        return;
      }
      Ref<View> view(new View(self.p), false);
      Ref<Controller> controller(new Controller(parent, view.p), false);
      current_view() = view;
      in_handler("CreateCoreWebView2Controller completion", [&] { done->Invoke(S_OK, controller.p); });
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    on_ui_thread("ICoreWebView2Environment::CreateWebResourceResponse");
    if (!out) return E_POINTER;
    *out = new Response(content, status, narrow(reason), narrow(headers));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override {
    *v = co_text("stand-in");
    return S_OK;
  }
};

// ---- the script's steps, run one after another once the page has loaded

// Where the web view stands against its window's client area, and whether it is shown.
void place_of_view(View* view, json& line) {
  Controller* controller = view ? view->controller : nullptr;
  if (!controller) return;
  RECT client{};
  GetClientRect(controller->parent(), &client);
  const RECT bounds = controller->bounds();
  line["client"] = {client.left, client.top, client.right, client.bottom};
  line["bounds"] = {bounds.left, bounds.top, bounds.right, bounds.bottom};
  line["visible"] = controller->visible() != FALSE;
}

void layout_step() {
  View* view = current_view().p;
  HWND parent = view && view->controller ? view->controller->parent() : nullptr;
  json line = {{"layout", true}};
  if (parent) {
    RECT window{};
    GetWindowRect(parent, &window);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(parent, MONITOR_DEFAULTTONEAREST), &info);
    MINMAXINFO limits{};
    SendMessageW(parent, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    line["window"] = {window.left, window.top, window.right, window.bottom};
    line["workArea"] = {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
    line["minTrack"] = {limits.ptMinTrackSize.x, limits.ptMinTrackSize.y};
    line["dpi"] = GetDpiForWindow(parent);
  }
  line["errorMode"] = GetErrorMode();
  place_of_view(view, line);
  if (view) line["settings"] = view->settings->values;
  record(line);
}

std::string fill(std::string text) {
  // "@NAME@" takes the last value named NAME in a reply the program sent.
  Run& r = run();
  for (auto& [k, v] : r.lastValues.items()) {
    const std::string mark = "\"@" + k + "@\"";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), v.dump());
  }
  return text;
}

void run_steps() {
  Run& r = run();
  View* view = current_view().p;
  const json& steps = r.script["steps"];
  while (view && !view->closed && steps.is_array() && r.nextStep < steps.size()) {
    if (!r.waitFile.empty()) {
      if (GetFileAttributesW(r.waitFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
        SetTimer(r.queueWindow, kWaitTimer, 20, nullptr);
        return;
      }
      r.waitFile.clear();
    }
    if (r.waitingFor) {
      if (r.replies.count(r.waitingFor)) {
        r.waitingFor = 0;
      } else if (now_ms() > r.waitUntil) {
        if (r.waitingFor != ~0ull) record({{"timeout", r.waitingFor}});
        r.waitingFor = 0;
      } else {
        SetTimer(r.queueWindow, kWaitTimer, 20, nullptr);
        return;
      }
    }
    const json step = steps[r.nextStep++];
    const std::string what = step.value("do", "");
    if (what == "layout") {
      layout_step();
    } else if (what == "request") {
      view->request(step.value("uri", ""), step.value("method", "GET"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
    } else if (what == "navigate" || what == "frame-navigate") {
      view->navigate(step.value("uri", ""), true, what == "frame-navigate");
    } else if (what == "new-window") {
      Ref<NewWindowArgs> args(new NewWindowArgs(step.value("uri", "")), false);
      view->newWindowRequested.fire("NewWindowRequested", static_cast<ICoreWebView2*>(view),
                                    static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.p));
      record({{"newWindow", step.value("uri", "")}, {"handled", args->handled()}});
    } else if (what == "message") {
      view->page_message(fill(step.value("json", "")));
    } else if (what == "wait") {
      r.waitingFor = step.value("id", 0ull);
      r.waitUntil = now_ms() + step.value("timeoutMs", 60000);
    } else if (what == "move") {
      HWND parent = view->controller ? view->controller->parent() : nullptr;
      const int before = view->controller ? view->controller->moves : 0;
      RECT w{};
      GetWindowRect(parent, &w);
      SetWindowPos(parent, nullptr, w.left + step.value("dx", 0), w.top + step.value("dy", 0), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      record({{"moved", true}, {"notified", (view->controller ? view->controller->moves : 0) - before}});
    } else if (what == "process-failed") {
      Ref<FailedArgs> args(new FailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(step.value("kind", 1))), false);
      const bool browser = step.value("kind", 1) == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
      if (browser) {
        // Once the browser process is gone, its objects answer no more; a new environment
        // starts the steps again from the next one once its page has loaded.
        view->processFailed.fire("ProcessFailed", static_cast<ICoreWebView2*>(view),
                                 static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.p));
        view->closed = true;
        record({{"processFailed", step.value("kind", 1)}});
        return;
      }
      view->processFailed.fire("ProcessFailed", static_cast<ICoreWebView2*>(view),
                               static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.p));
      record({{"processFailed", step.value("kind", 1)}});
      // Raised again every so often for a while, as the runtime does for a render process
      // that does not respond; the steps go on meanwhile.
      if (step.contains("everyMs")) {
        r.repeatKind = step.value("kind", 1);
        r.repeatUntil = now_ms() + step.value("forMs", 0);
        SetTimer(r.queueWindow, kRepeatTimer, step.value("everyMs", 1000), nullptr);
      }
    } else if (what == "resize") {
      HWND parent = view->controller ? view->controller->parent() : nullptr;
      SetWindowPos(parent, nullptr, 0, 0, step.value("width", 1000), step.value("height", 700),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      json line = {{"resized", true}};
      place_of_view(view, line);
      record(line);
    } else if (what == "context-menu") {
      // The runtime raises the event only while its default menus are enabled.
      json line = {{"contextMenu", step.value("name", "")}};
      if (!view->settings->values.value("AreDefaultContextMenusEnabled", true)) {
        line["shown"] = json::array();
        line["raised"] = false;
      } else {
        Ref<MenuArgs> args(new MenuArgs(step.value("editable", false), step.value("selection", false),
                                        step.value("items", std::vector<std::string>{})),
                           false);
        view->contextMenuRequested.fire("ContextMenuRequested", static_cast<ICoreWebView2*>(view),
                                        static_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args.p));
        json shown = json::array();
        if (!args->handled) {
          for (auto& item : args->items->items) shown.push_back(item->name());
        }
        line["shown"] = shown;
        line["raised"] = true;
      }
      record(line);
    } else if (what == "wait-file") {
      r.waitFile = widen(step.value("path", ""));
    } else if (what == "pause") {
      r.waitingFor = ~0ull;
      r.waitUntil = now_ms() + step.value("ms", 100);
    } else if (what == "close") {
      view->closeRequested.fire("WindowCloseRequested", static_cast<ICoreWebView2*>(view), static_cast<IUnknown*>(nullptr));
      record({{"closeRequested", true}});
    }
    // One step per turn of the program's loop, so that what it posted runs in between.
    post_later([] { run_steps(); });
    return;
  }
}

// ---- the program's dialogs, seen and answered as a user would, by window messages

std::string text_of(HWND w) {
  wchar_t text[2048];
  const int n = GetWindowTextW(w, text, static_cast<int>(std::size(text)));
  return narrow(std::wstring(text, n > 0 ? n : 0).c_str());
}

std::string class_of(HWND w) {
  wchar_t name[64];
  const int n = GetClassNameW(w, name, static_cast<int>(std::size(name)));
  return narrow(std::wstring(name, n > 0 ? n : 0).c_str());
}

std::vector<HWND> open_dialogs() {
  std::vector<HWND> out;
  EnumThreadWindows(
      run().uiThread,
      [](HWND w, LPARAM lp) -> BOOL {
        if (IsWindowVisible(w) && class_of(w) == "#32770") reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

std::vector<HWND> children_of(HWND w) {
  std::vector<HWND> out;
  EnumChildWindows(
      w,
      [](HWND c, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(c);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// The answer: the button of that text ("&" marks aside), or for "close" the dialog's own
// way out (its Close, Cancel or No button).
HWND button_for(HWND dialog, const std::string& answer) {
  for (HWND c : children_of(dialog)) {
    if (class_of(c) != "Button") continue;
    std::string label = text_of(c);
    std::erase(label, '&');
    const int id = GetDlgCtrlID(c);
    if (label == answer || (answer == "close" && (id == IDCLOSE || id == IDCANCEL || id == IDNO))) return c;
  }
  return nullptr;
}

void watch_dialogs() {
  Run& r = run();
  const std::vector<HWND> open = open_dialogs();
  for (HWND w : open) {
    if (std::any_of(r.dialogs.begin(), r.dialogs.end(), [&](const Run::Dialog& d) { return d.window == w; })) continue;
    const int index = static_cast<int>(r.dialogs.size());
    json texts = json::array();
    json buttons = json::array();
    for (HWND c : children_of(w)) {
      if (!IsWindowVisible(c)) continue;
      std::string text = text_of(c);
      if (text.empty()) continue;
      if (class_of(c) == "Button") {
        std::erase(text, '&');
        buttons.push_back(text);
      } else {
        texts.push_back(text);
      }
    }
    const json& answers = r.script["dialogs"];
    const json answer = answers.is_array() && index < static_cast<int>(answers.size()) ? answers[index] : json::object();
    View* view = current_view().p;
    HWND parent = view && view->controller ? view->controller->parent() : nullptr;
    record({{"dialog", index}, {"title", text_of(w)}, {"texts", texts}, {"buttons", buttons},
            {"openAtOnce", open.size()}, {"ownedByWindow", parent && GetWindow(w, GW_OWNER) == parent}});
    r.dialogs.push_back({w, index, answer.value("answer", "close"), now_ms() + answer.value("holdMs", 200), false});
  }
  for (Run::Dialog& d : r.dialogs) {
    if (d.answered || now_ms() < d.answerAt || !IsWindow(d.window)) continue;
    d.answered = true;
    HWND button = button_for(d.window, d.answer);
    record({{"answered", d.index}, {"with", d.answer}, {"found", button != nullptr}});
    if (button) {
      PostMessageW(d.window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    } else {
      PostMessageW(d.window, WM_CLOSE, 0, 0);
    }
  }
}

LRESULT CALLBACK queue_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Run& r = run();
  if (msg == kLater) {
    if (r.later.empty()) return 0;
    auto fn = std::move(r.later.front());
    r.later.pop_front();
    fn();
    return 0;
  }
  if (msg == WM_TIMER && wp == kWaitTimer) {
    KillTimer(hwnd, kWaitTimer);
    run_steps();
    return 0;
  }
  if (msg == WM_TIMER && wp == kRepeatTimer) {
    View* view = current_view().p;
    if (now_ms() > r.repeatUntil || !view || view->closed) {
      KillTimer(hwnd, kRepeatTimer);
      return 0;
    }
    Ref<FailedArgs> args(new FailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(r.repeatKind)), false);
    view->processFailed.fire("ProcessFailed", static_cast<ICoreWebView2*>(view),
                             static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.p));
    record({{"processFailed", r.repeatKind}, {"repeated", true}});
    return 0;
  }
  if (msg == WM_TIMER && wp == kDialogTimer) {
    watch_dialogs();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void start_run() {
  Run& r = run();
  if (r.uiThread) return;
  r.uiThread = GetCurrentThreadId();
  r.startMs = now_ms();
  if (const char* path = std::getenv("VELUNDRA_WEBVIEW2_SCRIPT")) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    r.script = json::parse(text.str(), nullptr, false);
    if (!r.script.is_object()) r.script = json::object();
  }
  if (const char* path = std::getenv("VELUNDRA_WEBVIEW2_LOG")) r.log.open(path, std::ios::app);
  WNDCLASSW wc{};
  wc.lpfnWndProc = queue_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelundraWebView2StandIn";
  RegisterClassW(&wc);
  r.queueWindow = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  SetWindowsHookExW(WH_GETMESSAGE, watch_messages, nullptr, r.uiThread);
  SetWindowsHookExW(WH_MSGFILTER, watch_modal, nullptr, r.uiThread);
  SetTimer(r.queueWindow, kDialogTimer, 100, nullptr);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  // The program asks on its window's thread, before anything else: the run begins here,
  // so that the dialogs it shows without a web view are seen too.
  start_run();
  // The script is read here too: the program asks before it makes an environment.
  const char* path = std::getenv("VELUNDRA_WEBVIEW2_SCRIPT");
  json script = json::object();
  if (path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    script = json::parse(text.str(), nullptr, false);
  }
  if (script.is_object() && script.value("runtime", true) == false) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_text("120.0.0.0 stand-in");
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  start_run();
  on_ui_thread("CreateCoreWebView2EnvironmentWithOptions");
  if (!handler) return E_POINTER;
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  const HRESULT apartment = CoGetApartmentType(&type, &qualifier);
  if (FAILED(apartment)) return CO_E_NOTINITIALIZED;
  if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
  ++run().environments;
  HRESULT failure = next_failure("environmentFails");
  const std::string folder = narrow(userDataFolder);
  if (SUCCEEDED(failure) && userDataFolder) {
    // The runtime makes its data folder; where it cannot, creation fails as the idl lists.
    const int made = SHCreateDirectoryExW(nullptr, userDataFolder, nullptr);
    const DWORD attributes = GetFileAttributesW(userDataFolder);
    if (made == ERROR_ACCESS_DENIED) {
      failure = E_ACCESSDENIED;
    } else if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      failure = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    } else if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
      failure = HRESULT_FROM_WIN32(made);
    }
  }
  record({{"call", "CreateCoreWebView2EnvironmentWithOptions"}, {"dataFolder", folder},
          {"result", static_cast<int64_t>(failure)}});
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  post_later([done, failure] {
    if (FAILED(failure)) {
      in_handler("CreateCoreWebView2EnvironmentWithOptions completion", [&] { done->Invoke(failure, nullptr); });
      return;
    }
    Ref<Environment> environment(new Environment, false);
    in_handler("CreateCoreWebView2EnvironmentWithOptions completion", [&] { done->Invoke(S_OK, environment.p); });
  });
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) record({{"detached", true}});
  return TRUE;
}
