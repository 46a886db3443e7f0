// Chat subjects: what a conversation is about (a program, a file, a folder or a cleanup
// item), the key its conversation is filed under, its title, and the measured facts with
// the local conclusion that bound every AI answer about it.
#pragma once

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
};

// The subject of a kind ("app", "file", "folder", "cleanup", compared with case) and id.
AppResult<ChatSubject> resolve_chat_subject(AppState& state, const std::string& kind, const std::string& id);

AppResult<SubjectFacts> app_subject_facts(AppState& state, const std::string& appId);
SubjectFacts file_subject_facts(const std::string& path);
SubjectFacts folder_subject_facts(const std::string& path);
SubjectFacts cleanup_subject_facts(const std::vector<CleanupRule>& rules, const std::string& ruleId);
// The facts of the subject's kind (after it was resolved).
AppResult<SubjectFacts> subject_facts(AppState& state, const std::string& kind, const std::string& id);

// The last component of a path as the platform splits it (invalid bytes as U+FFFD);
// none for a root, ".", "..".
std::optional<std::string> path_last_name(const std::string& path);

// The ten lines of the facts block, joined by line feeds.
std::string format_subject_facts(const SubjectFacts& facts);

}  // namespace velundra
