/*
 * Gives the shell host its shared parts: the data folder path, a state slot set once under the
 * lock, and the unknown-command rejection.
 */
#include "app/host.hpp"

#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra {

std::optional<std::string> ShellHost::app_data_dir() {
  auto roaming = platform::shell().roaming_app_data();
  if (!roaming) return std::nullopt;
  return winpath::join(*roaming, kAppIdentifier);
}

bool ShellHost::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mu_);
  // A second registration is refused and the first state kept.
  if (state_) return false;
  state_ = std::move(state);
  return true;
}

std::shared_ptr<AppState> ShellHost::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void ShellHost::reject_unknown(const Invoke& call) {
  if (call.resolver) call.resolver->reject(json("Command " + call.name + " not found"));
}

}  // namespace velundra
