// The window "main" of the Windows build: a native window with a WebView2 web view that
// shows the embedded page under the program's own origin. The loader is taken from the
// program's folder at run time; without it, or without the WebView2 runtime, the user is
// told so (missing_webview.hpp). Requests for the page are answered inside the program,
// the command channel rides the web view's message API, and every navigation away from the
// page is refused.
//
// WebView2 calls its event handlers from the window's message loop and does not support a
// nested message loop or modal UI inside them: a handler here only answers at once what it
// can without waiting (a request for an asset, a navigation to refuse) or queues the event
// for the window procedure, which acts on it from a posted window message.
#include <windows.h>
#include <shellscalingapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "WebView2.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "commands.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "shell/embedded.hpp"
#include "shell/frontends.hpp"
#include "shell/win32/com_object.hpp"
#include "shell/win32/missing_webview.hpp"
#include "shell/win32/webview_channel.hpp"
#include "shell/window_layout.hpp"

namespace velundra {
namespace {

using platform::win32::narrow;
using platform::win32::wide;

constexpr UINT kDeliver = WM_APP + 1;        // the page's messages are waiting in the outbox
constexpr UINT kRunMessage = WM_APP + 2;     // a message of the page is waiting in the inbox
constexpr UINT kProcessFailed = WM_APP + 3;  // a process of the runtime failed (wParam: its kind)
constexpr UINT kCreateAgain = WM_APP + 4;    // the web view is made again from a new environment
constexpr const wchar_t* kWindowClass = L"VelundraMainWindow";
constexpr const char* kBridgeMarker = "/*@VELUNDRA_BRIDGE_CONFIG@*/ null";
constexpr WORD kIconResource = 32512;
// The runtime raises ProcessFailed for a render process that does not respond every few
// seconds until it responds again: a page that stays so this long is asked about, and a
// report this long after the one before begins a new wait.
constexpr ULONGLONG kAskAfterMs = 10000;
constexpr ULONGLONG kReportGapMs = 15000;

using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// A COM object of one of WebView2's handler interfaces, calling a function.
template <class Interface, class... Args>
class Handler final : public webview::ComObject<Interface> {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : webview::ComObject<Interface>(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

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
  ~WindowShell() override {
    stop_worker();
    stop();
  }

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
  std::wstring dataFolder;
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  bool stateReady = false;
  bool madeOnce = false;       // the web view stood once: a later failure is its browser's end
  int retriesLeft = 0;         // of the creation under way
  bool reloadedOnce = false;   // after a render process that ended
  bool asking = false;         // a question about the page is open
  // The first and the latest report of a render process that does not respond (ticks of
  // GetTickCount64; 0: none under way).
  ULONGLONG unresponsiveSince = 0;
  ULONGLONG unresponsiveLast = 0;
  // The page's messages (source, JSON), oldest first, for the window procedure.
  std::deque<std::pair<std::string, std::string>> inbox;
  int exitCode = 0;
  std::optional<webview::StartFailure> failure;
};

App* g_app = nullptr;

// How long a close may take: the walks, runs and child processes stop on their own within
// the grace; then the calls still blocked (a cloud provider fetching inside a listing) are
// cancelled, and at the limit the process ends whatever still runs.
constexpr std::chrono::milliseconds kCloseGrace{1000};
constexpr std::chrono::milliseconds kCloseLimit{2500};

// What the title bar and borders of `style` add to an inner size at `dpi`.
webview::Extent frame_of(DWORD style, UINT dpi) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&r, style, FALSE, 0, dpi);
  return webview::Extent{r.right - r.left, r.bottom - r.top};
}

webview::WindowSizes sizes_of(const WindowConfig& w) {
  return webview::WindowSizes{{w.width, w.height}, {w.minWidth, w.minHeight}};
}

webview::Box box_of(const RECT& r) { return webview::Box{r.left, r.top, r.right, r.bottom}; }

RECT work_area_of(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return RECT{0, 0, 1024, 768};
  return info.rcWork;
}

UINT dpi_of_monitor(HMONITOR monitor) {
  UINT x = 0;
  UINT y = 0;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return USER_DEFAULT_SCREEN_DPI;
  return x;
}

// The monitor the window opens on: the one its starter named (a shortcut on a second
// screen), else the primary monitor.
HMONITOR start_monitor() {
  STARTUPINFOW start{};
  start.cb = sizeof(start);
  GetStartupInfoW(&start);
  constexpr DWORD kUseMonitor = 0x00000400;  // STARTF_USEMONITOR, which mingw-w64 does not name
  if ((start.dwFlags & kUseMonitor) && start.hStdOutput) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    HMONITOR named = reinterpret_cast<HMONITOR>(start.hStdOutput);
    if (GetMonitorInfoW(named, &info)) return named;
  }
  return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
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

// Ends the window with a failure the user is told about once the loop has ended. The
// window is closed from a posted message, never inside the web view's handler.
void fail_start(App* app, webview::Stage stage, HRESULT hr) {
  if (!app->failure) {
    webview::StartFailure failure;
    failure.stage = stage;
    failure.code = static_cast<int32_t>(hr);
    failure.words = webview::hresult_words(failure.code);
    failure.dataFolder = narrow(app->dataFolder);
    app->failure = std::move(failure);
  }
  app->exitCode = kFatalExit;
  if (app->window) PostMessageW(app->window, WM_CLOSE, 0, 0);
}

void drop_web_view(App* app) {
  if (app->controller) app->controller->Close();
  app->view.reset();
  app->controller.reset();
  app->environment.reset();
}

// A creation that failed is made again once from a new environment, as the SDK asks,
// except where that cannot help: options that differ from a running instance's, or a
// window that is going away.
void creation_failed(App* app, webview::Stage stage, HRESULT hr) {
  if (!app->window) return;
  if (app->madeOnce) stage = webview::Stage::BrowserGone;
  if (app->retriesLeft > 0 && hr != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && hr != E_ABORT) {
    --app->retriesLeft;
    PostMessageW(app->window, kCreateAgain, static_cast<WPARAM>(stage), 0);
    return;
  }
  fail_start(app, stage, hr);
}

void start_environment(App* app);

// The page's next message, run from the window procedure: one per posted message, so
// that a command that shows modal UI (the elevation prompt of an uninstall) leaves the
// ones after it to the loop in their order.
void run_next_message(App* app) {
  if (app->inbox.empty() || !app->shell) return;
  auto [source, message] = std::move(app->inbox.front());
  app->inbox.pop_front();
  if (!app->inbox.empty()) PostMessageW(app->window, kRunMessage, 0, 0);
  app->shell->receive_from(source, message);
}

// A render process that does not respond: nothing on the first reports, since the page
// may only be busy and a reload would lose its state; once the reports have gone on for
// about ten seconds, one question whether to wait or to load the page again. Reports that
// come while a question is open are covered by it.
void page_unresponsive(App* app) {
  const ULONGLONG now = GetTickCount64();
  if (app->unresponsiveSince == 0 || now - app->unresponsiveLast > kReportGapMs) app->unresponsiveSince = now;
  app->unresponsiveLast = now;
  if (app->asking || now - app->unresponsiveSince < kAskAfterMs) return;
  app->asking = true;
  const bool reload = webview::ask_about_unresponsive_page(app->window) == webview::PageAnswer::Reload;
  app->asking = false;
  // Waiting begins again from the next report; a reload starts a new page.
  app->unresponsiveSince = 0;
  if (reload && app->view) app->view->Reload();
}

void page_process_failed(App* app, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (!app->view) return;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // Every object of the old environment is gone with its browser process.
    app->unresponsiveSince = 0;
    drop_web_view(app);
    app->retriesLeft = 1;
    start_environment(app);
    return;
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    page_unresponsive(app);
    return;
  }
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    return;  // the runtime recovers the other processes itself
  }
  // A render process that ended: the page is gone, and loaded again once without asking.
  app->unresponsiveSince = 0;
  if (!app->reloadedOnce) {
    app->reloadedOnce = true;
    app->view->Reload();
    return;
  }
  if (app->asking) return;
  app->asking = true;
  const bool reload = webview::ask_to_reload(app->window);
  app->asking = false;
  if (reload && app->view) app->view->Reload();
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  App* app = g_app;
  switch (msg) {
    case WM_SIZE:
      if (app) fit_view(app);
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (app && app->controller) app->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_GETMINMAXINFO: {
      if (!app) break;
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      const UINT dpi = GetDpiForWindow(hwnd) ? GetDpiForWindow(hwnd) : USER_DEFAULT_SCREEN_DPI;
      const RECT area = work_area_of(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
      const webview::WindowLayout layout =
          webview::lay_out_window(box_of(area), dpi, frame_of(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), dpi),
                                  sizes_of(app->ctx->window));
      info->ptMinTrackSize = POINT{layout.minimumOuter.width, layout.minimumOuter.height};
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
    case kRunMessage:
      if (app) run_next_message(app);
      return 0;
    case kProcessFailed:
      if (app) page_process_failed(app, static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(wp));
      return 0;
    case kCreateAgain:
      if (app && app->window) {
        drop_web_view(app);
        start_environment(app);
      }
      return 0;
    case WM_DESTROY:
      // A recycle under way stops at its next step, and its owner goes.
      platform::win32::set_closing(true);
      platform::win32::set_shell_owner_window(nullptr);
      if (app) {
        if (app->shell) app->shell->detach();
        drop_web_view(app);
        app->inbox.clear();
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
  if (!app->environment) return S_OK;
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

// The default context menu only where text is edited or selected, and there only with
// the items that move text (cut, copy, paste, select all).
HRESULT trim_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  Com<ICoreWebView2ContextMenuTarget> target;
  BOOL editable = FALSE;
  BOOL selected = FALSE;
  if (SUCCEEDED(args->get_ContextMenuTarget(target.put())) && target) {
    target->get_IsEditable(&editable);
    target->get_HasSelection(&selected);
  }
  Com<ICoreWebView2ContextMenuItemCollection> items;
  UINT32 count = 0;
  if ((!editable && !selected) || FAILED(args->get_MenuItems(items.put())) || !items ||
      FAILED(items->get_Count(&count))) {
    args->put_Handled(TRUE);
    return S_OK;
  }
  for (UINT32 i = count; i-- > 0;) {
    Com<ICoreWebView2ContextMenuItem> item;
    LPWSTR name = nullptr;
    const bool keep = SUCCEEDED(items->GetValueAtIndex(i, item.put())) && item && SUCCEEDED(item->get_Name(&name)) &&
                      webview::keeps_context_menu_item(take_text(name));
    if (!keep) items->RemoveValueAtIndex(i);
  }
  if (SUCCEEDED(items->get_Count(&count)) && count == 0) args->put_Handled(TRUE);
  return S_OK;
}

HRESULT on_bridge_added(App* app, HRESULT result) {
  if (!app->window || !app->view) return S_OK;
  if (FAILED(result)) {
    fail_start(app, webview::Stage::Page, result);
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

void configure_settings(ICoreWebView2* view) {
  Com<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(settings.put())) || !settings) return;
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_IsZoomControlEnabled(FALSE);
  // Zoom control leaves pinch zoom on: that is a setting of its own.
  Com<ICoreWebView2Settings5> settings5;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(settings5.put())))) {
    settings5->put_IsPinchZoomEnabled(FALSE);
  }
#ifdef NDEBUG
  // No developer tools, no "Inspect", no browser keys that reload or navigate; the
  // context menu only as trimmed below, or none where it cannot be trimmed.
  settings->put_AreDevToolsEnabled(FALSE);
  Com<ICoreWebView2_11> view11;
  const bool trimmed = SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(view11.put())));
  settings->put_AreDefaultContextMenusEnabled(trimmed ? TRUE : FALSE);
  if (trimmed) {
    EventRegistrationToken token{};
    view11->add_ContextMenuRequested(
        handler<ICoreWebView2ContextMenuRequestedEventHandler, ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs*>(
            IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) { return trim_context_menu(args); }),
        &token);
  }
  Com<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.put())))) {
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
#endif
}

HRESULT on_controller(App* app, HRESULT result, ICoreWebView2Controller* controller) {
  if (!app->window) return S_OK;
  if (FAILED(result) || !controller) {
    creation_failed(app, webview::Stage::Controller, FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  controller->AddRef();
  app->controller.take(controller);
  if (FAILED(controller->get_CoreWebView2(app->view.put())) || !app->view) {
    creation_failed(app, webview::Stage::Controller, E_POINTER);
    return S_OK;
  }
  app->madeOnce = true;
  ICoreWebView2* view = app->view.get();
  configure_settings(view);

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
  // The page's messages are queued and run from the window procedure.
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
            std::string sourceText = take_text(source);
            app->inbox.emplace_back(std::move(sourceText), take_text(message));
            if (app->inbox.size() == 1 && app->window) PostMessageW(app->window, kRunMessage, 0, 0);
            return S_OK;
          }),
      &token);
  view->add_WindowCloseRequested(handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>(
                                     IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                     [app](ICoreWebView2*, IUnknown*) {
                                       if (app->window) PostMessageW(app->window, WM_CLOSE, 0, 0);
                                       return S_OK;
                                     }),
                                 &token);
  view->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [app](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
            if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) && app->window) {
              PostMessageW(app->window, kProcessFailed, static_cast<WPARAM>(kind), 0);
            }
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
  if (FAILED(added)) fail_start(app, webview::Stage::Page, added);
  return S_OK;
}

HRESULT on_environment(App* app, HRESULT result, ICoreWebView2Environment* environment) {
  if (!app->window) return S_OK;
  if (FAILED(result) || !environment) {
    creation_failed(app, webview::Stage::Environment, FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  environment->AddRef();
  app->environment.take(environment);
  const HRESULT hr = environment->CreateCoreWebView2Controller(
      app->window,
      handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [app](HRESULT r, ICoreWebView2Controller* c) { return on_controller(app, r, c); }));
  if (FAILED(hr)) creation_failed(app, webview::Stage::Controller, hr);
  return S_OK;
}

void start_environment(App* app) {
  const HRESULT hr = app->createEnvironment(
      nullptr, app->dataFolder.empty() ? nullptr : app->dataFolder.c_str(), nullptr,
      handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [app](HRESULT r, ICoreWebView2Environment* e) { return on_environment(app, r, e); }));
  if (FAILED(hr)) creation_failed(app, webview::Stage::Environment, hr);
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
  // Centred on the work area of the monitor it opens on, at that monitor's scale, and no
  // larger than that work area.
  const HMONITOR monitor = start_monitor();
  const UINT dpi = dpi_of_monitor(monitor);
  const webview::WindowLayout layout =
      webview::lay_out_window(box_of(work_area_of(monitor)), dpi, frame_of(style, dpi), sizes_of(w));
  app->window = CreateWindowExW(0, kWindowClass, wide(w.title).c_str(), style, layout.start.left, layout.start.top,
                                layout.start.width(), layout.start.height(), nullptr, nullptr, instance, nullptr);
  if (!app->window) return false;
  app->shell->attach(app->window);
  // What the shell shows for a recycle, if anything, belongs to this window.
  platform::win32::set_shell_owner_window(app->window);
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
  if (!haveRuntime) {
    // A copy started with another account's credentials looks for the runtime of that
    // account, which may lack the one installed for the user alone.
    return webview::tell_missing(platform::shell().runs_as_other_user() ? webview::Missing::RuntimeOfThisAccount
                                                                        : webview::Missing::Runtime);
  }

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "failed to start VelundraAI清理软件: COM is not available\n");
    return kFatalExit;
  }
  App app;
  app.ctx = &ctx;
  app.createEnvironment = createEnvironment;
  app.shell = new WindowShell(ctx);
  app.dataFolder = user_data_folder(ctx);
  g_app = &app;
  int exitCode = 0;
  if (!create_window(&app)) {
    std::fprintf(stderr, "failed to start VelundraAI清理软件: the window could not be created\n");
    exitCode = kFatalExit;
  } else {
    app.retriesLeft = 1;
    start_environment(&app);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    exitCode = app.exitCode;
  }
  app.shell->detach();
  // From here the program ends within kCloseLimit whatever a call does; the failure
  // message, which the user answers in their own time, starts that clock once answered.
  if (!app.failure) platform::win32::end_process_within(kCloseGrace, kCloseLimit, static_cast<UINT>(exitCode));
  // A batch under way stops before its next file (the ones queued behind it are dropped),
  // and ends before the channel does.
  app.shell->stop_worker();
  delete app.shell;
  app.shell = nullptr;
  drop_web_view(&app);
  g_app = nullptr;
  if (app.failure) {
    exitCode = webview::tell_failure(*app.failure);
    platform::win32::end_process_within(kCloseGrace, kCloseLimit, static_cast<UINT>(exitCode));
  }
  CoUninitialize();
  return exitCode;
}

}  // namespace velundra
