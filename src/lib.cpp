#include "lib.hpp"

#include "http_async.hpp"
#include "platform/platform.hpp"
#include "shell/host.hpp"
#include "winpath.hpp"

namespace velundra {

std::shared_ptr<AppState> build_app_state(ShellHost& shell) {
  // The current directory of the process stands for "." so that the data folder is
  // always an absolute path.
  std::string appData;
  if (auto dir = shell.app_data_dir()) {
    appData = *dir;
  } else {
    appData = platform::system().current_directory();
  }
  auto state = std::make_shared<AppState>();
  state->appVersion = kAppVersion;
  state->httpClient = std::make_shared<AsyncHttpClient>("Velundra/" + state->appVersion);
  state->systemFolders = system_folders();
  state->cleanupRules = build_cleanup_rules(state->systemFolders);
  state->dataDir = winpath::join(appData, "velundra");
  state->settingsPath = winpath::join(state->dataDir, "settings.json");
  return state;
}

void setup_app(ShellHost& shell) {
  auto state = build_app_state(shell);
  (void)platform::fs().create_dirs(state->dataDir);
  shell.manage(std::move(state));
}

}  // namespace velundra
