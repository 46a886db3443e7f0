// velundra-data-writer MODE DATADIR ...: a child for the crash and race tests of the data
// files. It stands on the machine that VELUNDRA_MACHINE names and changes each data file
// through the program's own read-modify-write operations.
//
//   loop DATADIR        one change of every file after another, forever: settings.json
//                       (with an API key under a data-protection key made afresh each
//                       time), session_cache.json, startup-backups.json and one
//                       conversation; prints "ready" once each file has been written.
//   once DATADIR        one such round.
//   race DATADIR TAG N  prints "ready", waits for a line on standard input, then adds N
//                       startup records and N conversation turns tagged TAG.
// Exits 0 when done, 3 (with the reason on standard error) when a change fails.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "account/session_cache.hpp"
#include "ai/conversations.hpp"
#include "app/system_folders.hpp"
#include "platform/posix/standin.hpp"
#include "settings/settings.hpp"
#include "startup/backups.hpp"

namespace velundra {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "velundra-data-writer: %s\n", what.c_str());
  std::exit(3);
}

void change_settings(const std::string& dataDir, uint64_t i) {
  // A key file made from nothing each round, as on a first start.
  const std::string keyFile = platform::standin::default_protection_key_file();
  ::unlink(keyFile.c_str());
  platform::current().protection = platform::standin::make_protection(keyFile);
  const std::string path = dataDir + "\\settings.json";
  auto lock = lock_settings(path);
  if (!lock.ok()) die("settings lock: " + lock.error().message);
  auto file = load_settings_for_change(path);
  if (!file.ok()) die("settings read: " + file.error().message);
  file->theme = i % 2 ? "dark" : "light";
  file->ai.apiKey = "sk-" + std::to_string(i);
  file->cleanupInProgress = static_cast<int64_t>(i);
  if (auto w = write_settings_file(path, *file); !w.ok()) die("settings write: " + w.error().code + " " + w.error().message);
}

void add_backup(const std::string& dataDir, const std::string& tag) {
  startup::StartupItem item;
  item.id = "registryRun:user:" + tag;
  item.name = tag;
  item.scope = "user";
  item.command = "C:\\" + tag + ".exe";
  item.configuredState = "enabled";
  if (auto w = startup::record_startup_backup(dataDir, item); !w.ok()) die("backup: " + w.error().text());
}

void add_turn(const std::string& dataDir, const std::string& key, const std::string& tag) {
  Conversation c = find_or_create_conversation(dataDir, key, "t");
  const std::vector<ChatMessage> turn = {{"user", "q " + tag, now_ms()}, {"assistant", "a " + tag, now_ms()}};
  if (auto w = save_conversation_turn(dataDir, c, turn, 60); !w.ok()) die("conversation: " + w.error().text());
}

void one_round(const std::string& dataDir, uint64_t i) {
  const std::string tag = std::to_string(i);
  change_settings(dataDir, i);
  Account account{"u" + tag, "a@b.c", "n", 5, std::nullopt};
  if (auto w = save_cached_session(dataDir, "token-" + tag, account); !w.ok()) die("session: " + w.error().message);
  add_backup(dataDir, "R" + tag);
  add_turn(dataDir, "app:kill", tag);
}

int run(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "loop" || mode == "once") {
    const std::string dataDir = argv[2];
    for (uint64_t i = 1;; ++i) {
      one_round(dataDir, i);
      if (mode == "once") return 0;
      if (i == 1) std::cout << "ready" << std::endl;
    }
  }
  if (mode == "race" && argc == 5) {
    const std::string dataDir = argv[2];
    const std::string tag = argv[3];
    const int n = std::atoi(argv[4]);
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);
    for (int i = 0; i < n; ++i) {
      const std::string one = tag + "-" + std::to_string(i);
      add_backup(dataDir, one);
      add_turn(dataDir, "app:race", one);
    }
    return 0;
  }
  std::fprintf(stderr, "usage: velundra-data-writer loop|once DATADIR | race DATADIR TAG N\n");
  return 2;
}

}  // namespace
}  // namespace velundra

int main(int argc, char** argv) { return velundra::run(argc, argv); }
