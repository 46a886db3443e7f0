// The window "main" of the Windows build: a native window with a WebView2 web view that
// shows the embedded page under the program's own origin. The loader is taken from the
// program's folder at run time; without it, or without the WebView2 runtime, the user is
// told so (missing_webview.hpp). Requests for the page are answered inside the program,
// the command channel rides the web view's message API, and every navigation away from the
// page is refused.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "WebView2.h"

#include <cstdio>
#include <algorithm>
#include <functional>
#include <mutex>
#include <type_traits>
#include <string>

#include "base/json.hpp"
#include "commands.hpp"
#include "platform/win32/win32.hpp"
#include "shell/embedded.hpp"
#include "shell/frontends.hpp"
#include "shell/win32/missing_webview.hpp"
#include "shell/win32/webview_channel.hpp"

namespace velundra {
namespace {

using platform::win32::narrow;
using platform::win32::wide;

constexpr UINT kDeliver = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"VelundraMainWindow";
constexpr const char* kBridgeMarker = "/*@VELUNDRA_BRIDGE_CONFIG@*/ null";
constexpr WORD kIconResource = 32512;

using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// A COM object of one of WebView2's handler interfaces, calling a function. COM interfaces
// have no virtual destructor by design: the object deletes itself, as its own final class,
// when its last reference goes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  virtual ~Handler() = default;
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
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  const IID& iid_;
  std::function<HRESULT(Args...)> fn_;
  LONG refs_ = 1;
};
#pragma GCC diagnostic pop

// A new handler for one call that takes it: the callee keeps its own reference, and this
// one is released at the end of the caller's statement.
template <class Interface>
class Fresh {
 public:
  explicit Fresh(Interface* p) : p_(p) {}
  ~Fresh() { p_->Release(); }
  Fresh(const Fresh&) = delete;
  Fresh& operator=(const Fresh&) = delete;
  operator Interface*() const { return p_; }

 private:
  Interface* p_;
};

template <class Interface, class... Args>
Fresh<Interface> handler(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
  return Fresh<Interface>(new Handler<Interface, Args...>(iid, std::move(fn)));
}

// A COM pointer that releases itself.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  void take(T* p) {
    reset();
    p_ = p;
  }

 private:
  T* p_ = nullptr;
};

// Text WebView2 allocated for us.
std::string take_text(LPWSTR text) {
  std::string out = text ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

class WindowShell : public webview::Channel {
 public:
  explicit WindowShell(const AppContext& ctx) : webview::Channel(ctx, 4, 16) {}
  ~WindowShell() override { stop(); }

  void attach(HWND window) {
    std::lock_guard lock(windowMu_);
    window_ = window;
  }
  void detach() {
    std::lock_guard lock(windowMu_);
    window_ = nullptr;
  }

 protected:
  void outbox_ready() override {
    std::lock_guard lock(windowMu_);
    if (window_) PostMessageW(window_, kDeliver, 0, 0);
  }

 private:
  std::mutex windowMu_;
  HWND window_ = nullptr;
};

struct App {
  const AppContext* ctx = nullptr;
  CreateEnvironmentFn createEnvironment = nullptr;
  WindowShell* shell = nullptr;
  HWND window = nullptr;
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  bool stateReady = false;
  int exitCode = 0;
  std::string failure;
};

App* g_app = nullptr;

UINT dpi_of(HWND window) {
  const UINT dpi = window ? GetDpiForWindow(window) : GetDpiForSystem();
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The outer size of a window whose inner size is `width` × `height` logical pixels.
SIZE outer_size(int width, int height, UINT dpi, DWORD style) {
  RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
         MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&r, style, FALSE, 0, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void fit_view(App* app) {
  if (!app->controller) return;
  RECT bounds;
  GetClientRect(app->window, &bounds);
  app->controller->put_Bounds(bounds);
}

void deliver_outbox(App* app) {
  if (!app->shell) return;
  auto messages = app->shell->take_outbox();
  if (!app->view) return;
  for (const auto& m : messages) app->view->PostWebMessageAsJson(wide(m).c_str());
}

void fail_start(App* app, const std::string& why, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
  app->failure = why + " (" + code + ")";
  app->exitCode = kFatalExit;
  if (app->window) DestroyWindow(app->window);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  App* app = g_app;
  switch (msg) {
    case WM_SIZE:
      if (app) fit_view(app);
      return 0;
    case WM_GETMINMAXINFO: {
      if (!app) break;
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      const SIZE min = outer_size(app->ctx->window.minWidth, app->ctx->window.minHeight, dpi_of(hwnd),
                                  static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)));
      info->ptMinTrackSize = POINT{min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      if (app && app->controller) app->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case kDeliver:
      if (app) deliver_outbox(app);
      return 0;
    case WM_DESTROY:
      if (app) {
        if (app->shell) app->shell->detach();
        if (app->controller) app->controller->Close();
        app->view.reset();
        app->controller.reset();
        app->window = nullptr;
      }
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The web view's storage: under the user's local application data, never beside the
// executable (which may lie in a folder the user cannot write).
std::wstring user_data_folder(const AppContext& ctx) {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) && local) folder = local;
  CoTaskMemFree(local);
  if (folder.empty()) return {};
  return folder + L"\\" + wide(ctx.identity.identifier) + L"\\WebView2";
}

std::string bridge_script() {
  std::string bridge(host_bridge_script());
  json config = json::object();
  config["transport"] = "webview2";
  config["origin"] = std::string(webview::kAppOrigin);
  bridge.replace(bridge.find(kBridgeMarker), std::string(kBridgeMarker).size(), to_compact(config));
  return bridge;
}

HRESULT answer(App* app, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put()))) return S_OK;
  LPWSTR uri = nullptr;
  LPWSTR method = nullptr;
  request->get_Uri(&uri);
  request->get_Method(&method);
  const std::string uriText = take_text(uri);
  const std::string methodText = take_text(method);
  const webview::WebResponse res = webview::answer_request(*app->ctx, methodText, uriText);
  Com<IStream> body;
  body.take(SHCreateMemStream(reinterpret_cast<const BYTE*>(res.body.data()), static_cast<UINT>(res.body.size())));
  Com<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(app->environment->CreateWebResourceResponse(body.get(), res.status, wide(res.reason).c_str(),
                                                            wide(res.header_text()).c_str(), response.put()))) {
    args->put_Response(response.get());
  }
  return S_OK;
}

void refuse_foreign_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri)) || !webview::app_path(take_text(uri))) args->put_Cancel(TRUE);
}

HRESULT on_bridge_added(App* app, HRESULT result) {
  if (!app->window || !app->view) return S_OK;
  if (FAILED(result)) {
    fail_start(app, "the page's bridge could not be added", result);
    return S_OK;
  }
  // The state before the page, so that no call reaches the dispatcher before it exists.
  if (!app->stateReady) {
    setup_app(*app->shell);
    app->stateReady = true;
  }
  const std::string url = std::string(webview::kAppOrigin) + "/" + app->ctx->window.page;
  app->view->Navigate(wide(url).c_str());
  return S_OK;
}

HRESULT on_controller(App* app, HRESULT result, ICoreWebView2Controller* controller) {
  if (!app->window) return S_OK;
  if (FAILED(result) || !controller) {
    fail_start(app, "the web view could not be created", result);
    return S_OK;
  }
  controller->AddRef();
  app->controller.take(controller);
  if (FAILED(controller->get_CoreWebView2(app->view.put()))) {
    fail_start(app, "the web view could not be created", E_FAIL);
    return S_OK;
  }
  ICoreWebView2* view = app->view.get();

  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put()))) {
    settings->put_IsWebMessageEnabled(TRUE);
#ifdef NDEBUG
    // No developer tools, no "Inspect", no browser keys that reload or navigate.
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    Com<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.put())))) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
#endif
  }

  EventRegistrationToken token{};
  const std::wstring filter = wide(std::string(webview::kAppOrigin) + "/*");
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [app](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return answer(app, args); }),
      &token);
  // Neither the page nor a frame in it goes anywhere but the program's own origin (a
  // dropped file included).
  auto refusing = [] {
    return handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          refuse_foreign_navigation(args);
          return S_OK;
        });
  };
  view->add_NavigationStarting(refusing(), &token);
  view->add_FrameNavigationStarting(refusing(), &token);
  // New windows are refused: handled, with no window given, nothing opens or loads.
  view->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            return S_OK;
          }),
      &token);
  view->add_ContentLoading(
      handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [app](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            app->shell->reset_subscriptions();
            return S_OK;
          }),
      &token);
  view->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [app](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR source = nullptr;
            LPWSTR message = nullptr;
            if (FAILED(args->get_Source(&source)) || FAILED(args->get_WebMessageAsJson(&message))) {
              CoTaskMemFree(source);
              CoTaskMemFree(message);
              return S_OK;
            }
            const std::string sourceText = take_text(source);
            app->shell->receive_from(sourceText, take_text(message));
            return S_OK;
          }),
      &token);
  view->add_WindowCloseRequested(handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>(
                                     IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                     [app](ICoreWebView2*, IUnknown*) {
                                       if (app->window) DestroyWindow(app->window);
                                       return S_OK;
                                     }),
                                 &token);
  fit_view(app);
  controller->put_IsVisible(TRUE);
  controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

  // The bridge is taken asynchronously; only once it is in place does the page load, so
  // that the page never runs without it.
  const HRESULT added = view->AddScriptToExecuteOnDocumentCreated(
      wide(bridge_script()).c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [app](HRESULT r, LPCWSTR) { return on_bridge_added(app, r); }));
  if (FAILED(added)) fail_start(app, "the page's bridge could not be added", added);
  return S_OK;
}

HRESULT on_environment(App* app, HRESULT result, ICoreWebView2Environment* environment) {
  if (!app->window) return S_OK;
  if (FAILED(result) || !environment) {
    fail_start(app, "the WebView2 runtime could not be started", result);
    return S_OK;
  }
  environment->AddRef();
  app->environment.take(environment);
  const HRESULT hr = environment->CreateCoreWebView2Controller(
      app->window,
      handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [app](HRESULT r, ICoreWebView2Controller* c) { return on_controller(app, r, c); }));
  if (FAILED(hr)) fail_start(app, "the web view could not be created", hr);
  return S_OK;
}

bool create_window(App* app) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                             LR_DEFAULTCOLOR));
  if (!RegisterClassExW(&wc)) return false;

  const WindowConfig& w = app->ctx->window;
  const DWORD style = WS_OVERLAPPEDWINDOW;
  // Centred on the work area of the primary monitor, at its scale; a screen smaller than
  // the window gets the window at the size of its work area.
  const POINT origin{0, 0};
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(monitor, &info);
  const RECT area = info.rcWork;
  const SIZE size = outer_size(w.width, w.height, GetDpiForSystem(), style);
  const int width = std::min<int>(size.cx, area.right - area.left);
  const int height = std::min<int>(size.cy, area.bottom - area.top);
  const int x = area.left + (area.right - area.left - width) / 2;
  const int y = area.top + (area.bottom - area.top - height) / 2;
  app->window = CreateWindowExW(0, kWindowClass, wide(w.title).c_str(), style, x, y, width, height, nullptr, nullptr,
                                instance, nullptr);
  if (!app->window) return false;
  app->shell->attach(app->window);
  ShowWindow(app->window, SW_SHOWNORMAL);
  UpdateWindow(app->window);
  SetForegroundWindow(app->window);
  return true;
}

}  // namespace

int run_window(const AppContext& ctx, const WindowOptions& options) {
  if (options.smokeScreenshot) {
    std::fprintf(stderr, "velundra: --smoke-screenshot is for the window of the Linux build\n");
    return 2;
  }
  // The loader is taken from the program's own folder only.
  HMODULE loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                                  LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) return webview::tell_missing(webview::Missing::Loader);
  auto getVersion = reinterpret_cast<GetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  auto createEnvironment = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!getVersion || !createEnvironment) return webview::tell_missing(webview::Missing::Loader);
  LPWSTR version = nullptr;
  const HRESULT found = getVersion(nullptr, &version);
  const bool haveRuntime = SUCCEEDED(found) && version && *version;
  CoTaskMemFree(version);
  if (!haveRuntime) return webview::tell_missing(webview::Missing::Runtime);

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "failed to start VelundraAI清理软件: COM is not available\n");
    return kFatalExit;
  }
  App app;
  app.ctx = &ctx;
  app.createEnvironment = createEnvironment;
  app.shell = new WindowShell(ctx);
  g_app = &app;
  int exitCode = 0;
  if (!create_window(&app)) {
    std::fprintf(stderr, "failed to start VelundraAI清理软件: the window could not be created\n");
    exitCode = kFatalExit;
  } else {
    const std::wstring folder = user_data_folder(ctx);
    const HRESULT hr = createEnvironment(
        nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [&app](HRESULT r, ICoreWebView2Environment* e) { return on_environment(&app, r, e); }));
    if (FAILED(hr)) fail_start(&app, "the WebView2 runtime could not be started", hr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    exitCode = app.exitCode;
    if (!app.failure.empty()) {
      std::fprintf(stderr, "failed to start VelundraAI清理软件: %s\n", app.failure.c_str());
      if (!app.stateReady) exitCode = webview::tell_missing(webview::Missing::Runtime);
    }
  }
  app.shell->detach();
  delete app.shell;
  app.shell = nullptr;
  app.environment.reset();
  g_app = nullptr;
  CoUninitialize();
  return exitCode;
}

}  // namespace velundra
