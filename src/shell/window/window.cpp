// The window "main": GTK 3 with a WebKitGTK web view that shows the embedded page from the
// program's own scheme. The host bridge is injected into the top frame before the page
// runs; its calls reach the dispatcher on the main thread, and replies and events are
// carried back to the page on the main thread.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "commands.hpp"
#include "platform/posix/standin.hpp"
#include "shell/channel.hpp"
#include "shell/embedded.hpp"
#include "shell/embedded_files.hpp"
#include "shell/frontends.hpp"
#include "shell/window_layout.hpp"

namespace velundra {
namespace {

// The scheme whose requests serve_scheme answers. It is registered as secure and CORS-enabled in
// create_window.
constexpr const char* kScheme = "velundra";
// The start page is loaded as this origin plus "/" plus the manifest's page. Only URIs under it
// count as the program's own.
constexpr const char* kOrigin = "velundra://app";
// Placeholder text in the host bridge script. create_window replaces it with the compact JSON
// config holding the transport and the key.
constexpr const char* kBridgeMarker = "/*@VELUNDRA_BRIDGE_CONFIG@*/ null";

bool is_own_uri(const char* uri) {
  if (!uri) return false;
  const std::string u = uri;
  const std::string origin = kOrigin;
  return u == origin || u.rfind(origin + "/", 0) == 0;
}

// Carries replies and events to the page by evaluating script in the view. It refuses incoming
// messages that lack the key or that arrive while the view shows a foreign page.
class WindowShell : public ChannelHost {
 public:
  WindowShell(const AppContext& ctx, std::string key) : ChannelHost(ctx, 4, 16), key_(std::move(key)) {}
  // Calling stop() here runs it while this class's members and overrides are still alive; from the
  // base destructor, virtual calls would reach only the base.
  ~WindowShell() override { stop(); }

  // The view is not owned. on_destroy detaches it so that later deliveries and accepts() see null.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach() { view_ = nullptr; }
  WebKitWebView* view() const { return view_; }

 protected:
  // Each message is wrapped in a heap Delivery and run on the default main context, so the script
  // is always evaluated on the main thread. The destroy notify frees the Delivery whether or not
  // the callback ran.
  void post_to_page(std::string message) override {
    struct Delivery {
      WindowShell* shell;
      std::string script;
    };
    // The guard on window.__velundraDeliver makes the call do nothing in a document that has no
    // bridge.
    auto* d = new Delivery{this, "window.__velundraDeliver&&window.__velundraDeliver(" + message + ");"};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* delivery = static_cast<Delivery*>(p);
          // After detach the message is dropped instead of being evaluated.
          if (WebKitWebView* view = delivery->shell->view()) {
            webkit_web_view_evaluate_javascript(view, delivery->script.data(),
                                                static_cast<gssize>(delivery->script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
          }
          // Each delivery runs once.
          return G_SOURCE_REMOVE;
        },
        d, [](gpointer p) { delete static_cast<Delivery*>(p); });
  }

  // Only the bridge of the program's own top frame knows the key, and only while the
  // view shows the program's own page.
  bool accepts(const json& message) const override {
    auto key = message.find("key");
    // A missing key, a key that is not a string, or a different key rejects the message.
    if (key == message.end() || !key->is_string() || key->get<std::string>() != key_) return false;
    // The URI is checked when the message arrives, so a document outside the own origin is refused
    // even if it holds the key.
    return view_ && is_own_uri(webkit_web_view_get_uri(view_));
  }

 private:
  // A random 16-byte hex token from create_window. The same value is written into the injected
  // bridge config.
  std::string key_;
  WebKitWebView* view_ = nullptr;
};

// State that every callback reaches through its user-data pointer. It lives on run_window's stack
// for as long as gtk_main runs, and it owns the shell, which is deleted after the loop ends.
struct App {
  const AppContext* ctx = nullptr;
  WindowShell* shell = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowOptions options;
  int exitCode = 0;
  int smokeTries = 0;
  json smokeReport;
  webview::Extent startSize;  // the window's size at start, clipped to the work area
  int shrinkTries = 0;
};

// The work area of the monitor the window opens on (the primary one, else the first), in
// the toolkit's logical pixels; nullopt when the display names no monitor.
std::optional<webview::Box> work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_workarea(monitor, &r);
  // A work area of zero width or height counts as no work area.
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  // Converts x, y, width and height to edges. For example, x 0, y 27, width 1920 and height 1053
  // become {0, 27, 1920, 1080}.
  return webview::Box{r.x, r.y, r.x + r.width, r.y + r.height};
}

// The manifest's sizes where they fit the work area, the work area where they do not, as
// the Windows build lays its window out. The window manager adds its frame outside the
// size given here, and keeps the frame on the screen itself.
webview::WindowLayout lay_out(const WindowConfig& w) {
  // The manifest gives the inner size and the minimum inner size, both in logical pixels.
  const webview::WindowSizes sizes{{w.width, w.height}, {w.minWidth, w.minHeight}};
  // Without a work area, the fallback area is exactly the manifest size, so the start size is the
  // manifest size itself.
  const webview::Box area = work_area().value_or(webview::Box{0, 0, w.width, w.height});
  // GTK already works in logical pixels, so 96 dpi leaves the sizes unscaled. The frame is zero
  // because the window manager adds its own. For example, 1280x800 on a 1366x728 area opens at
  // 1280x728, 43 pixels from the left.
  return webview::lay_out_window(area, 96, webview::Extent{0, 0}, sizes);
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  // The request path is looked up among the embedded assets. An unknown path finishes the request
  // with G_IO_ERROR_NOT_FOUND.
  auto asset = serve_asset(*app->ctx, webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The size is read before the body is moved out. The moved string is kept on the heap as the
  // GBytes' backing store, and the free function deletes it when the last reference drops.
  const gsize size = asset->body.size();
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string type = asset->mimeType;
  // Text types are labelled UTF-8. Every other type is sent as given.
  if (type.rfind("text/", 0) == 0) type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The content type is also set as a header, next to the asset's CSP when it has one and nosniff.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (asset->csp) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only this function's own references once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Handles posts to the "velundra" script message handler. Anything that is not a string is
// ignored, and a failed conversion is passed on as an empty text.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* app = static_cast<App*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  app->shell->receive(text ? text : "");
  g_free(text);
}

// Every new-window request is ignored. Any navigation to a URI outside the own origin is ignored
// too, and the current page stays. Returning FALSE leaves every other decision to WebKit's
// default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    if (!is_own_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning null refuses to create a web view for any request to open one.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page's window.close() destroys the toplevel, and on_destroy then ends the loop.
void on_close(WebKitWebView*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->window) gtk_widget_destroy(app->window);
}

// Detaches the view first, so queued deliveries and later messages find no view. Quitting the loop
// returns control to run_window.
void on_destroy(GtkWidget*, gpointer data) {
  auto* app = static_cast<App*>(data);
  app->shell->detach();
  app->window = nullptr;
  app->view = nullptr;
  gtk_main_quit();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Resets on each newly committed document, so subscriptions made by the previous document do not
  // carry over.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<App*>(data)->shell->reset_subscriptions();
}

// The per-user folder of the web view's storage: beside the simulated machine's drives.
std::string web_storage_dir() {
  // A set, non-empty VELUNDRA_MACHINE wins over the default. For example, "/m" gives "/m/webview".
  const char* machine = std::getenv("VELUNDRA_MACHINE");
  std::string root = machine && *machine ? machine : platform::standin::default_machine_dir();
  return root + "/webview";
}

// The program's icon in every size the build drew. A picture that does not load is left out.
void set_window_icon(GtkWindow* window) {
  size_t count = 0;
  const EmbeddedFile* images = window_icon_images(&count);
  GList* icons = nullptr;
  for (size_t i = 0; i < count; ++i) {
    // Every embedded image is decoded as PNG. An image that fails to write or close is skipped.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    if (gdk_pixbuf_loader_write(loader, images[i].data, images[i].size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The pixbuf belongs to the loader, so it is referenced before the loader is unreferenced.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      // Closed on failure as well, so the loader is finished before it is released.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_icon_list(window, icons);
  // The list and this function's references are released after they are handed to the window.
  g_list_free_full(icons, g_object_unref);
}

// The sizes of the icon images the window offers the window manager (_NET_WM_ICON: for
// each image its width, its height, then its pixels), as "WxH" texts.
json window_manager_icon_sizes(GtkWidget* window) {
  json sizes = json::array();
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  // An unrealized window, or a failed property read, gives an empty array.
  if (!gdkWindow) return sizes;
  GdkAtom type = nullptr;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  // Reads up to 1 << 22 units of the property without deleting it.
  if (!gdk_property_get(gdkWindow, gdk_atom_intern_static_string("_NET_WM_ICON"), GDK_NONE, 0, 1 << 22, FALSE,
                        &type, &format, &length, &data)) {
    return sizes;
  }
  // Format 32 arrives as longs, one per value.
  if (format == 32) {
    const long* values = reinterpret_cast<const long*>(data);
    // length is in bytes, so on a 64-bit system each value takes eight bytes.
    const size_t n = static_cast<size_t>(length) / sizeof(long);
    size_t i = 0;
    while (i + 2 <= n) {
      const long w = values[i];
      const long h = values[i + 1];
      // Stops at the first image whose width or height is not positive, or whose pixels run past
      // the remaining values. For example, [16, 16, 256 pixels, 32, 32, 1024 pixels] gives "16x16"
      // and "32x32".
      if (w <= 0 || h <= 0 || static_cast<size_t>(w * h) > n - i - 2) break;
      sizes.push_back(std::to_string(w) + "x" + std::to_string(h));
      i += 2 + static_cast<size_t>(w * h);
    }
  }
  g_free(data);
  return sizes;
}

// ---- smoke mode: wait for the booted frame, save a picture, close through the page ----

constexpr const char* kProbe =
    "(function(){var h=document.querySelector('[data-testid=system-line]');"
    "if(!h)return '';return JSON.stringify({title:document.title,"
    "header:h.textContent,version:(document.querySelector('[data-testid=app-version]')||{}).textContent,"
    "drive:(document.querySelector('[data-testid=drive-card]')||{}).textContent,"
    "theme:document.documentElement.getAttribute('data-theme'),"
    // What of the frame and the home view lies past the window's right edge.
    "cut:[].slice.call(document.querySelectorAll('[data-testid=ai-badge],[data-testid=home-view] > *'))"
    ".filter(function(e){return e.getBoundingClientRect().right>innerWidth+0.5;}).length,"
    "overflowX:document.documentElement.scrollWidth>innerWidth,"
    "stored:localStorage.getItem('velundra.smoke')});})()";

// Prints the reason and marks the run failed. Destroying the window ends the loop through
// on_destroy. Without a window, only the message and the exit code are set.
void smoke_fail(App* app, const std::string& why) {
  std::fprintf(stderr, "window smoke: %s\n", why.c_str());
  app->exitCode = 1;
  if (app->window) gtk_widget_destroy(app->window);
}

// Writes the visible region to the smokeScreenshot path, which is set whenever smoke mode runs.
void smoke_snapshot_done(GObject* object, GAsyncResult* result, gpointer data) {
  auto* app = static_cast<App*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!surface) {
    smoke_fail(app, error ? error->message : "no snapshot");
    if (error) g_error_free(error);
    return;
  }
  cairo_status_t st = cairo_surface_write_to_png(surface, app->options.smokeScreenshot->c_str());
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) {
    smoke_fail(app, "cannot write the picture");
    return;
  }
  // The page closes the window; the process ends with it.
  webkit_web_view_evaluate_javascript(app->view, "window.close()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Declared ahead because smoke_probe_done schedules smoke_probe again and passes smoke_guards_done
// as a callback.
gboolean smoke_probe(gpointer data);
void smoke_guards_done(GObject* object, GAsyncResult* result, gpointer data);

// The probe returns an empty text until the system line exists, and a failed evaluation also
// leaves the text empty. Either case retries every 250 ms, and after 240 retries, about a minute,
// the run fails.
void smoke_probe_done(GObject* object, GAsyncResult* result, gpointer data) {
  auto* app = static_cast<App*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  std::string text;
  if (value) {
    gchar* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  if (text.empty()) {
    if (++app->smokeTries > 240) {
      smoke_fail(app, "the page did not boot");
    } else {
      g_timeout_add(250, smoke_probe, app);
    }
    return;
  }
  auto page = parse_json_strict(text);
  app->smokeReport = json::object();
  // Page output that is not valid JSON is kept as the raw text.
  app->smokeReport["page"] = page.ok() ? *page : json(text);
  // The view's allocated size as the page has it, before the shrink test.
  app->smokeReport["width"] = gtk_widget_get_allocated_width(GTK_WIDGET(app->view));
  app->smokeReport["height"] = gtk_widget_get_allocated_height(GTK_WIDGET(app->view));
  app->smokeReport["windowTitle"] = gtk_window_get_title(GTK_WINDOW(app->window));
  app->smokeReport["uri"] = webkit_web_view_get_uri(app->view);
  app->smokeReport["windowIcons"] = window_manager_icon_sizes(app->window);
  // The guards: a new window, a navigation elsewhere, a window smaller than the minimum.
  webkit_web_view_evaluate_javascript(app->view,
                                      "localStorage.setItem('velundra.smoke', 'kept');"
                                      "window.__opened = window.open('velundra://app/index.html') !== null;"
                                      "location.href = 'http://127.0.0.2:9/';",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Asks for 800x600, and the minimum-size hint from create_window decides what the view actually
  // gets.
  gtk_window_resize(GTK_WINDOW(app->window), 800, 600);
  // Looked at once the toolkit has given the view its new size, however long a busy machine
  // takes to; the bound only ends a run whose window never changes size.
  g_timeout_add(
      100,
      [](gpointer p) -> gboolean {
        // Polls every 100 ms until the view's allocation differs from the start size, or for 600
        // polls, about a minute.
        auto* a = static_cast<App*>(p);
        const bool resized = gtk_widget_get_allocated_width(GTK_WIDGET(a->view)) != a->startSize.width ||
                             gtk_widget_get_allocated_height(GTK_WIDGET(a->view)) != a->startSize.height;
        if (!resized && ++a->shrinkTries < 600) return G_SOURCE_CONTINUE;
        // Read after the foreign navigation, which on_decide_policy ignores, so this shows whether
        // the own page stayed.
        a->smokeReport["uriAfterForeignNavigation"] = webkit_web_view_get_uri(a->view);
        a->smokeReport["widthAfterShrink"] = gtk_widget_get_allocated_width(GTK_WIDGET(a->view));
        a->smokeReport["heightAfterShrink"] = gtk_widget_get_allocated_height(GTK_WIDGET(a->view));
        // Restores the start size before the picture is taken.
        gtk_window_resize(GTK_WINDOW(a->window), a->startSize.width, a->startSize.height);
        webkit_web_view_evaluate_javascript(a->view, "String(window.__opened)", -1, nullptr, nullptr, nullptr,
                                            smoke_guards_done, a);
        return G_SOURCE_REMOVE;
      },
      app);
}

// Records what window.open returned, then prints the whole report as one compact JSON line and
// flushes it before the picture.
void smoke_guards_done(GObject* object, GAsyncResult* result, gpointer data) {
  auto* app = static_cast<App*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
  if (value) {
    gchar* s = jsc_value_to_string(value);
    app->smokeReport["openedWindow"] = std::string(s ? s : "");
    g_free(s);
    g_object_unref(value);
  }
  std::printf("%s\n", to_compact(app->smokeReport).c_str());
  std::fflush(stdout);
  // Let the size and the transitions settle before the picture.
  g_timeout_add(
      700,
      [](gpointer p) -> gboolean {
        auto* a = static_cast<App*>(p);
        webkit_web_view_get_snapshot(a->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     smoke_snapshot_done, a);
        return G_SOURCE_REMOVE;
      },
      app);
}

// Always removes itself. Repeats come from smoke_probe_done scheduling a new timeout, so only one
// probe runs at a time. Once the view is gone, probing stops.
gboolean smoke_probe(gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!app->view) return G_SOURCE_REMOVE;
  webkit_web_view_evaluate_javascript(app->view, kProbe, -1, nullptr, nullptr, nullptr, smoke_probe_done, app);
  return G_SOURCE_REMOVE;
}

// ---- start-up ----

void create_window(App* app) {
  const AppContext& ctx = *app->ctx;
  const WindowConfig& w = ctx.window;

  const std::string storage = web_storage_dir();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (storage + "/data").c_str(), "base-cache-directory", (storage + "/cache").c_str(),
      nullptr);
  // The context holds its own reference to the data manager, so the local one can be dropped.
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Registered before any page loads, so the first request to the scheme is answered.
  webkit_web_context_register_uri_scheme(web, kScheme, serve_scheme, app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::velundra", G_CALLBACK(on_message), app);
  // The handler name must match the signal detail connected above, or posts from the page never
  // reach on_message.
  webkit_user_content_manager_register_script_message_handler(content, "velundra");

  std::string bridge(host_bridge_script());
  json config = json::object();
  config["transport"] = "webkit";
  const std::string key = random_token_hex(16);
  config["key"] = key;
  // The key goes into the bridge text itself, so only a document that received the injected script
  // knows it.
  bridge.replace(bridge.find(kBridgeMarker), std::string(kBridgeMarker).size(), to_compact(config));
  // Injection is limited to the own origin and to the top frame, so foreign documents and iframes
  // never receive the key.
  const gchar* allow[] = {"velundra://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // The shell exists before the view does, so on_message and on_load_changed always find it.
  app->shell = new WindowShell(ctx, key);

  app->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                           nullptr));
  // The view holds its own references to the context and the content manager.
  g_object_unref(web);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(app->view);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  // Script cannot open windows without a user gesture, which adds to the refusals in on_create and
  // on_decide_policy.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifndef NDEBUG
  // Developer tools are on only in builds without NDEBUG.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif

  app->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app->window), w.title.c_str());
  set_window_icon(GTK_WINDOW(app->window));
  const webview::WindowLayout layout = lay_out(w);
  // The start size is the default size, and smoke mode compares against it to see the shrink take
  // effect.
  app->startSize = {layout.start.width(), layout.start.height()};
  gtk_window_set_default_size(GTK_WINDOW(app->window), app->startSize.width, app->startSize.height);
  GdkGeometry hints{};
  // The minimum outer size becomes a minimum-size hint, so the user cannot drag the window smaller
  // than the manifest's minimum clipped to the work area.
  hints.min_width = layout.minimumOuter.width;
  hints.min_height = layout.minimumOuter.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(app->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(app->window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(app->window), w.decorations);
  if (w.center) gtk_window_set_position(GTK_WINDOW(app->window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(app->window), GTK_WIDGET(app->view));

  g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), app);
  g_signal_connect(app->view, "create", G_CALLBACK(on_create), app);
  g_signal_connect(app->view, "close", G_CALLBACK(on_close), app);
  g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), app);
  g_signal_connect(app->window, "destroy", G_CALLBACK(on_destroy), app);

  // Attached before the window is shown, so deliveries can reach the view from the first load.
  app->shell->attach(app->view);
  gtk_widget_show_all(app->window);
  gtk_window_present(GTK_WINDOW(app->window));
}

}  // namespace

// If GTK cannot start, for example without a display, the run returns kFatalExit before any window
// exists.
int run_window(const AppContext& ctx, const WindowOptions& options) {
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "failed to start VelundraAI清理软件: %s\n",
                 error ? error->message : "cannot open the display");
    if (error) g_error_free(error);
    return kFatalExit;
  }
  // Passing the stack App to callbacks is possible because gtk_main blocks until on_destroy quits
  // it.
  App app;
  app.ctx = &ctx;
  app.options = options;

  // When the loop runs: the window first, then the state, then the page, so no call
  // reaches the dispatcher before the state is there.
  g_idle_add_once(
      [](gpointer p) {
        auto* a = static_cast<App*>(p);
        create_window(a);
        setup_app(*a->shell);
        const std::string url = std::string(kOrigin) + "/" + a->ctx->window.page;
        webkit_web_view_load_uri(a->view, url.c_str());
        // In smoke mode, the first probe runs 500 ms after the load starts.
        if (a->options.smokeScreenshot) g_timeout_add(500, smoke_probe, a);
      },
      &app);
  gtk_main();
  // The view is already detached by on_destroy when the shell is deleted.
  delete app.shell;
  return app.exitCode;
}

}  // namespace velundra
