/*
 * Decides, without a web view, which addresses belong to the program's origin, answers requests
 * for them from the embedded assets, and admits the page's messages to the command channel. A
 * message naming a batch recycle command is posted to an ApartmentWorker, a
 * single-threaded-apartment thread that runs posted work in order. Other messages are handled on
 * the calling thread. Answers for the page wait in a mutex-guarded outbox, and outbox_ready tells
 * the window to drain it with take_outbox.
 */
#include "shell/win32/webview_channel.hpp"

#include <windows.h>
#include <objbase.h>

#include "app/app_state.hpp"
#include "base/json.hpp"

namespace velundra::webview {

bool recycles_in_batches(std::string_view commandName) {
  return commandName == "delete_large_files" || commandName == "delete_duplicates";
}

bool keeps_context_menu_item(std::string_view name) {
  return name == "cut" || name == "copy" || name == "paste" || name == "selectAll";
}

ApartmentWorker::ApartmentWorker() {
  // An auto-reset event: signals that arrive together wake one wait, and the loop rechecks the
  // queue, so no posted work is lost.
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  thread_ = std::thread([this] { run(); });
}

ApartmentWorker::~ApartmentWorker() {
  // stop joins the thread before the event is closed, so run never waits on a closed handle.
  stop();
  if (wake_) CloseHandle(static_cast<HANDLE>(wake_));
}

void ApartmentWorker::post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    work_.push_back(std::move(work));
  }
  SetEvent(static_cast<HANDLE>(wake_));
}

void ApartmentWorker::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  SetEvent(static_cast<HANDLE>(wake_));
  // The joinable check makes a second stop do nothing.
  if (thread_.joinable()) thread_.join();
}

void ApartmentWorker::abandon() {
  {
    std::lock_guard lock(mu_);
    // Cleared first because stop runs whatever is still queued; only the item in hand finishes.
    work_.clear();
  }
  stop();
}

void ApartmentWorker::run() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HANDLE wake = static_cast<HANDLE>(wake_);
  for (;;) {
    std::function<void()> next;
    bool stopping = false;
    {
      std::lock_guard lock(mu_);
      if (!work_.empty()) {
        next = std::move(work_.front());
        work_.pop_front();
      }
      stopping = stopping_;
    }
    // Work drains before the stop is honoured: with stopping set and two items queued, both run,
    // then the loop breaks.
    if (next) {
      next();
      continue;
    }
    if (stopping) break;
    // A single-threaded apartment dispatches what reaches it while it waits.
    MsgWaitForMultipleObjectsEx(1, &wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Balanced only on success, which includes S_FALSE for an apartment already initialised.
  if (SUCCEEDED(com)) CoUninitialize();
}

std::optional<std::string> app_path(std::string_view uri) {
  // substr clamps, so an address shorter than the origin fails the comparison.
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return std::nullopt;
  std::string_view rest = uri.substr(kAppOrigin.size());
  // The origin must end right there: a path, a query, a fragment or nothing.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.empty()) return std::string("/");
  return std::string(rest);
}

std::string WebResponse::header_text() const {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty()) out += "\r\n";
    out += name + ": " + value;
  }
  return out;
}

WebResponse answer_request(const AppContext& ctx, std::string_view method, std::string_view uri) {
  WebResponse res;
  // The reason doubles as the body, and each call returns a copy of res.
  auto plain = [&res](int status, std::string reason) {
    res.status = status;
    res.reason = reason;
    res.body = std::move(reason);
    res.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
    return res;
  };
  auto path = app_path(uri);
  // The address is checked first, so a POST to a foreign address gets 403, not 405.
  if (!path) return plain(403, "Forbidden");
  if (method != "GET" && method != "HEAD") return plain(405, "Method Not Allowed");
  auto asset = serve_asset(ctx, *path);
  if (!asset) return plain(404, "Not Found");

  res.status = 200;
  res.reason = "OK";
  std::string type = asset->mimeType;
  // rfind at 0 is a prefix test: "text/html" becomes "text/html; charset=utf-8".
  if (type.rfind("text/", 0) == 0) type += "; charset=utf-8";
  res.headers.emplace_back("Content-Type", type);
  if (asset->csp) res.headers.emplace_back("Content-Security-Policy", *asset->csp);
  res.headers.emplace_back("Cache-Control", "no-store");
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // HEAD gets the same headers with an empty body.
  if (method == "GET") res.body = std::move(asset->body);
  return res;
}

Channel::~Channel() { stop_worker(); }

void Channel::stop_worker() {
  // closing is set before the worker is abandoned, so the batch in hand can see it while abandon
  // waits.
  if (auto state = this->state()) state->closing = true;
  if (worker_) worker_->abandon();
}

Channel::Outcome Channel::receive_from(std::string_view sourceUri, std::string_view messageJson) {
  if (!app_path(sourceUri)) return Outcome::Dropped;
  auto parsed = parse_json_strict(messageJson);
  if (!parsed.ok() || !parsed->is_object()) return Outcome::Dropped;
  auto id = parsed->find("id");
  // An id of 0 or a negative or fractional number names no call.
  if (id == parsed->end() || !id->is_number_unsigned() || id->get<uint64_t>() == 0) return Outcome::Dropped;
  auto name = parsed->find("name");
  if (name != parsed->end() && name->is_string() && recycles_in_batches(name->get<std::string>())) {
    if (!worker_) worker_ = std::make_unique<ApartmentWorker>();
    // The text is copied because the view does not outlive this call; the destructor's stop_worker
    // ends the thread before this is gone.
    worker_->post([this, text = std::string(messageJson)] { receive(text); });
    return Outcome::Handled;
  }
  if (receive(messageJson)) return Outcome::Handled;
  // Not a call, but it names one: its caller hears why rather than waiting forever.
  post_to_page(rejection_message(id->get<uint64_t>(), json("not a call: a call is {id, name, args}")));
  return Outcome::Rejected;
}

std::deque<std::string> Channel::take_outbox() {
  std::lock_guard lock(outboxMu_);
  // Swapped under the lock, so each message is taken exactly once.
  return std::exchange(outbox_, {});
}

void Channel::post_to_page(std::string message) {
  {
    std::lock_guard lock(outboxMu_);
    outbox_.push_back(std::move(message));
  }
  // Called after the lock is released, so an override that drains the outbox at once does not
  // deadlock.
  outbox_ready();
}

}  // namespace velundra::webview
