// Chat subjects: what a conversation is about (a program, a file, a folder or a cleanup
// item), the key its conversation is filed under, its title, and the measured facts with
// the local conclusion that bound every AI answer about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "cleanup/rules.hpp"

namespace velundra {

struct AppState;

struct ChatSubject {
  std::string key;    // "app:<id>", "file:<16 hex>", "folder:<16 hex>", "cleanup:<rule id>"
  std::string title;
};

struct SubjectFacts {
  std::string name;
  std::string lastUsedText;
  std::string label;  // the local conclusion in a few words
  std::string belonging;
  std::string purpose;
  std::string advice;
  std::optional<std::string> publisher;
  std::optional<std::string> version;
  std::optional<std::string> category;
  std::optional<std::string> sizeText;
  bool running = false;
  bool deletable = false;  // whether the local conclusion allows deleting after confirmation
  // The local rules leave the decision to the user (a file or folder of the area "自己判断"):
  // the conclusion is stated as the user's, neither as "may go" nor as "must stay".
  bool userDecides = false;
  // What the subject is called in the system message: "软件", "文件", "文件夹" or "清理项".
  std::string noun = "软件";
};

// The subject of a kind ("app", "file", "folder", "cleanup", compared with case) and id.
AppResult<ChatSubject> resolve_chat_subject(AppState& state, const std::string& kind, const std::string& id);

AppResult<SubjectFacts> app_subject_facts(AppState& state, const std::string& appId);
// `measuredBytes` is the size that the scan which listed the file or folder measured, as the
// page shows it; without it a file's size is its length, and a folder's is unknown (the
// size of the folder entry itself says nothing about its contents).
SubjectFacts file_subject_facts(const std::string& path, std::optional<uint64_t> measuredBytes = std::nullopt);
SubjectFacts folder_subject_facts(const std::string& path, std::optional<uint64_t> measuredBytes = std::nullopt);
SubjectFacts cleanup_subject_facts(const std::vector<CleanupRule>& rules, const std::string& ruleId);
// The facts of the subject's kind (after it was resolved); `measuredBytes` serves files
// and folders only.
AppResult<SubjectFacts> subject_facts(AppState& state, const std::string& kind, const std::string& id,
                                      std::optional<uint64_t> measuredBytes = std::nullopt);

// The last component of a path as the platform splits it (invalid bytes as U+FFFD);
// none for a root, ".", "..".
std::optional<std::string> path_last_name(const std::string& path);

// A file's or folder's facts after the advice that the page shows beside it (its badge and
// reason: the large-file and disk views judge a file by its name as well as its place), so
// that the AI hears the conclusion the user reads. A label the views never show is ignored,
// and so is any advice on a place the local rules keep ("不要删").
void apply_shown_advice(SubjectFacts& facts, const std::string& label, const std::string& reason);

// The ten lines of the facts block, joined by line feeds.
std::string format_subject_facts(const SubjectFacts& facts);

}  // namespace velundra
