#include "shell/channel.hpp"

#include "commands.hpp"

namespace velundra {

class ChannelResolver : public Resolver {
 public:
  ChannelResolver(ChannelHost& host, uint64_t id) : host_(host), id_(id) {}
  void resolve(std::string replyJson) override {
    if (!answered_.exchange(true)) host_.post_to_page(ChannelHost::reply_message(id_, replyJson));
  }
  void reject(json rejection) override {
    if (!answered_.exchange(true)) host_.post_to_page(ChannelHost::rejection_message(id_, rejection));
  }

 private:
  ChannelHost& host_;
  uint64_t id_;
  std::atomic<bool> answered_{false};
};

ChannelHost::ChannelHost(const AppContext& context, size_t taskThreads, size_t blockingThreads)
    : context_(context), runtime_(taskThreads, blockingThreads) {}

ChannelHost::~ChannelHost() = default;

void ChannelHost::stop() { runtime_.shutdown(); }

std::string ChannelHost::reply_message(uint64_t id, const std::string& replyJson) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":" + replyJson + "}";
}

std::string ChannelHost::rejection_message(uint64_t id, const json& rejection) {
  json m = json::object();
  m["id"] = id;
  m["ok"] = false;
  if (rejection.is_string()) {
    m["text"] = rejection;
  } else {
    m["error"] = rejection;
  }
  return to_compact(m);
}

std::string ChannelHost::event_message(const std::string& event, const json& payload) {
  json m = json::object();
  m["event"] = event;
  m["payload"] = payload;
  return to_compact(m);
}

bool ChannelHost::accepts(const json&) const { return true; }

bool ChannelHost::receive(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return false;
  json& msg = *parsed;
  auto id = msg.find("id");
  auto name = msg.find("name");
  if (id == msg.end() || !id->is_number_unsigned() || id->get<uint64_t>() == 0) return false;
  if (name == msg.end() || !name->is_string()) return false;
  if (!accepts(msg)) return false;

  const uint64_t callId = id->get<uint64_t>();
  auto argsIt = msg.find("args");
  // The arguments are moved on, never copied: the reader bounds their depth, and nothing
  // on the way to the command needs a second copy of them.
  json args = argsIt == msg.end() ? json::object() : std::move(*argsIt);
  std::string commandName = name->get<std::string>();

  if (commandName.rfind("plugin:", 0) == 0) {
    handle_shell_command(commandName, args, callId);
    return true;
  }
  Invoke call;
  call.name = std::move(commandName);
  call.args = std::move(args);
  call.resolver = std::make_shared<ChannelResolver>(*this, callId);
  if (!dispatch_invoke(*this, call)) reject_unknown(call);
  return true;
}

void ChannelHost::handle_shell_command(const std::string& name, const json& args, uint64_t id) {
  ChannelResolver resolver(*this, id);
  if (!context_.grants(name)) {
    resolver.reject(json(name + " not allowed"));
    return;
  }
  auto event = args.is_object() ? args.find("event") : args.end();
  if (!args.is_object() || event == args.end() || !event->is_string() || event->get<std::string>().empty()) {
    resolver.reject(json("invalid args `event` for command `" + name + "`: expected a non-empty event name"));
    return;
  }
  if (name == "plugin:event|listen") {
    uint64_t sub;
    {
      std::lock_guard lock(subMu_);
      sub = nextSubscription_++;
      subscriptions_[sub] = event->get<std::string>();
    }
    resolver.resolve(std::to_string(sub));
    return;
  }
  // plugin:event|unlisten
  auto eventId = args.find("eventId");
  if (eventId == args.end() || !eventId->is_number_unsigned()) {
    resolver.reject(json("invalid args `eventId` for command `" + name + "`: expected a subscription id"));
    return;
  }
  {
    std::lock_guard lock(subMu_);
    auto it = subscriptions_.find(eventId->get<uint64_t>());
    if (it != subscriptions_.end() && it->second == event->get<std::string>()) subscriptions_.erase(it);
  }
  resolver.resolve("null");
}

void ChannelHost::reset_subscriptions() {
  std::lock_guard lock(subMu_);
  subscriptions_.clear();
}

void ChannelHost::emit(const std::string& event, const json& payload) {
  bool subscribed = false;
  {
    std::lock_guard lock(subMu_);
    for (const auto& [id, name] : subscriptions_) {
      if (name == event) {
        subscribed = true;
        break;
      }
    }
  }
  if (subscribed) post_to_page(event_message(event, payload));
}

}  // namespace velundra
