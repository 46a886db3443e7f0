// The command channel shared by the window and the loopback bridge. The page sends
// {id, name, args}; the channel answers {id, ok:true, value}, {id, ok:false, error} or
// {id, ok:false, text}, and sends events as {event, payload} to the page while it is
// subscribed to them. The shell's own commands (the event subscriptions) are served here
// and never reach the dispatcher.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/host.hpp"
#include "app/runtime.hpp"
#include "shell/app_context.hpp"

namespace velundra {

class ChannelHost : public ShellHost {
 public:
  ChannelHost(const AppContext& context, size_t taskThreads, size_t blockingThreads);
  ~ChannelHost() override;

  // Handles one message of the page, on the main thread. A message that is not a call
  // ({id: positive integer, name: text, args: any}) is dropped: false.
  bool receive(std::string_view text);

  void emit(const std::string& event, const json& payload) override;
  // Drops every subscription: a page that loads anew starts without any.
  void reset_subscriptions();
  Runtime& runtime() override { return runtime_; }

  // Waits for every running task, then stops the runtime. Front ends call it before they
  // go away, so no answer reaches a front end that is being destroyed.
  void stop();

  const AppContext& context() const { return context_; }

  // The compact texts of the page's messages (for the front ends and tests).
  static std::string reply_message(uint64_t id, const std::string& replyJson);
  static std::string rejection_message(uint64_t id, const json& rejection);
  static std::string event_message(const std::string& event, const json& payload);

 protected:
  // Sends one message text to the page; called from any thread. The front end carries it
  // to the page on its main thread.
  virtual void post_to_page(std::string message) = 0;
  // Checks a call's own fields beyond id, name and args (the window's frame key).
  virtual bool accepts(const json& message) const;

 private:
  friend class ChannelResolver;
  void handle_shell_command(const std::string& name, const json& args, uint64_t id);

  const AppContext& context_;
  Runtime runtime_;
  std::mutex subMu_;
  std::map<uint64_t, std::string> subscriptions_;  // id -> event
  uint64_t nextSubscription_ = 1;
};

}  // namespace velundra
