// What the WebView2 window decides without a web view: which addresses are the program's
// own page, the answer to a request for one of them (the embedded assets with their
// policy), and the command channel as the page's messages reach it. The window
// (webview_window.cpp) only carries requests and messages between the web view and these.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/channel.hpp"

namespace velundra::webview {

// The origin the web view shows the page under. It names no folder and no server: every
// request to it is answered from the embedded assets inside the program, and the name
// ends in ".invalid", which never resolves, so nothing under it can reach a network.
inline constexpr std::string_view kAppOrigin = "https://app.velundra.invalid";

// The path of an address of the program's own origin ("/" for the origin itself), without
// its query and fragment; none for every other address (another scheme, host or port, user
// information, a look-alike such as "https://app.velundra.invalid.example").
std::optional<std::string> app_path(std::string_view uri);

struct WebResponse {
  int status = 200;
  std::string reason;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The headers as WebView2 takes them: "Name: value" lines joined by CR LF.
  std::string header_text() const;
};

// The answer to the web view's request for `uri`: the asset with its type and, for an HTML
// page, the policy header; 404 when no asset answers; 403 for an address that is not the
// program's own; 405 for a method other than GET and HEAD.
WebResponse answer_request(const AppContext& ctx, std::string_view method, std::string_view uri);

// The commands that move a batch of files to the recycle bin: they run on the channel's
// worker thread, never on the window's thread, so that the window keeps painting and
// answering while a batch of hundreds of files is under way.
bool recycles_in_batches(std::string_view commandName);

// The items of the web view's own context menu that stay (by the runtime's unlocalised
// names): those that move text, so that a key can be pasted with the mouse.
bool keeps_context_menu_item(std::string_view name);

// A thread of its own in a single-threaded apartment (the shell's file operations need
// one), running posted work one item after another in the order posted, and dispatching
// the window messages its apartment receives while it waits.
class ApartmentWorker {
 public:
  ApartmentWorker();
  ~ApartmentWorker();
  ApartmentWorker(const ApartmentWorker&) = delete;
  ApartmentWorker& operator=(const ApartmentWorker&) = delete;
  void post(std::function<void()> work);
  // Runs what was posted already, then ends the thread. Idempotent.
  void stop();
  // Drops what has not started yet and ends the thread once the work in hand returns.
  void abandon();

 private:
  void run();
  std::mutex mu_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  void* wake_ = nullptr;  // an event, signalled for new work and for the stop
  std::thread thread_;
};

// The command channel as the WebView2 page reaches it: each message comes with the address
// of the document that sent it, and only the program's own page is heard.
class Channel : public ChannelHost {
 public:
  using ChannelHost::ChannelHost;
  ~Channel() override;

  enum class Outcome { Handled, Rejected, Dropped };
  // Handles one message (its JSON text) on the main thread. A message from another origin
  // is dropped unanswered. A message that names a call (a positive integer id) but is not
  // a well-formed call is rejected for that id; anything else is dropped. A call of a
  // command that recycles in batches is handed to the worker thread and answered from
  // there.
  Outcome receive_from(std::string_view sourceUri, std::string_view messageJson);

  // The front end goes away: the batch under way stops before its next file, the batches
  // queued behind it are dropped, and the worker thread ends once the file in hand is
  // done. A front end calls it before it goes away, so that no answer reaches a front end
  // that is being destroyed.
  void stop_worker();

  // The messages for the page, oldest first, since the last call; the window sends them
  // on its main thread.
  std::deque<std::string> take_outbox();

 protected:
  void post_to_page(std::string message) override;
  // Called after a message was queued, from any thread: the window wakes its main thread.
  virtual void outbox_ready() {}

 private:
  std::mutex outboxMu_;
  std::deque<std::string> outbox_;
  std::unique_ptr<ApartmentWorker> worker_;  // started with the first batch
};

}  // namespace velundra::webview
