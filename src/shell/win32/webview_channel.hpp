// What the WebView2 window decides without a web view: which addresses are the program's
// own page, the answer to a request for one of them (the embedded assets with their
// policy), and the command channel as the page's messages reach it. The window
// (webview_window.cpp) only carries requests and messages between the web view and these.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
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

// The command channel as the WebView2 page reaches it: each message comes with the address
// of the document that sent it, and only the program's own page is heard.
class Channel : public ChannelHost {
 public:
  using ChannelHost::ChannelHost;

  enum class Outcome { Handled, Rejected, Dropped };
  // Handles one message (its JSON text) on the main thread. A message from another origin
  // is dropped unanswered. A message that names a call (a positive integer id) but is not
  // a well-formed call is rejected for that id; anything else is dropped.
  Outcome receive_from(std::string_view sourceUri, std::string_view messageJson);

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
};

}  // namespace velundra::webview
