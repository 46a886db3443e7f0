// Chat subjects: what a conversation is about (a program, a file, a folder or a cleanup
// item), the key its conversation is filed under, its title, and the measured facts with
// the local conclusion that bound every AI answer about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "base/json.hpp"
#include "cleanup/rules.hpp"

namespace velundra {

struct AppState;

struct ChatSubject {
  std::string key;    // "app:<id>", "file:<16 hex>", "folder:<16 hex>", "cleanup:<rule id>"
  std::string title;
};

// What the local conclusion lets the AI say about deleting the subject, as the screen says it.
enum class Stance {
  Keep,         // "不要删" and the like: the AI must say why it cannot go
  UserDecides,  // the rules leave it to the user: neither "may go" nor "must stay"
  Confirm,      // it may go once the user has checked what the screen says ("需要确认")
  MayGo,        // it may go after the user confirms ("可以删")
};

struct SubjectFacts {
  std::string name;
  // When a program was last used, when a file or folder last changed; for a cleanup item,
  // whether programs must be closed before it is cleaned.
  std::string lastUsedText;
  std::string label;  // the local conclusion in a few words
  std::string belonging;
  std::string purpose;
  std::string advice;
  std::optional<std::string> publisher;
  std::optional<std::string> version;
  std::optional<std::string> category;
  std::optional<std::string> sizeText;
  // The one-line explanation the screen shows beside a cleanup item.
  std::optional<std::string> shownReason;
  bool running = false;
  Stance stance = Stance::Keep;
  // What the subject is called in the system message: "软件", "文件", "文件夹" or "清理项".
  std::string noun = "软件";
  // What the subject is, in a word or two, as its conclusion names it: a program's kind of
  // software ("驱动程序", "运行库", its category …), a cleanup item's group, "文件", "文件夹".
  std::string what;
};

// The subject of a kind ("app", "file", "folder", "cleanup", compared with case) and id.
AppResult<ChatSubject> resolve_chat_subject(AppState& state, const std::string& kind, const std::string& id);

AppResult<SubjectFacts> app_subject_facts(AppState& state, const std::string& appId);
// `measuredBytes` is the size that the scan which listed the file or folder measured, as the
// page shows it; without it a file's size is its length, and a folder's is unknown (the
// size of the folder entry itself says nothing about its contents). Its area is judged by
// the state's system folders and the map of whose folders are whose.
SubjectFacts file_subject_facts(AppState& state, const std::string& path,
                                std::optional<uint64_t> measuredBytes = std::nullopt);
SubjectFacts folder_subject_facts(AppState& state, const std::string& path,
                                  std::optional<uint64_t> measuredBytes = std::nullopt);
// A cleanup item as its row shows it: "可以删" for a safe rule, "需要确认" for the others,
// with the size the scan measured when the page gives it (the row's explanation is the
// page's `shownReason`, set by the caller).
SubjectFacts cleanup_subject_facts(const std::vector<CleanupRule>& rules, const std::string& ruleId,
                                   std::optional<uint64_t> measuredBytes = std::nullopt);
// The facts of the subject's kind (after it was resolved); `measuredBytes` is the size the
// screen shows, for a file, a folder or a cleanup item.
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

// A program's facts after the verdict its analysis panel shows: an analysis that the AI made
// stricter ("不建议删除") is what the AI hears; any other label changes nothing.
void apply_shown_verdict(SubjectFacts& facts, const std::string& label);

// The facts of a subject after what the page shows beside it: its size, and the badge and
// reason of a file or folder or the verdict of a program's panel (`shownLabel`), or the
// explanation of a cleanup item's row (`shownReason`).
AppResult<SubjectFacts> shown_subject_facts(AppState& state, const std::string& kind, const std::string& id,
                                            std::optional<uint64_t> measuredBytes,
                                            const std::optional<std::string>& shownLabel, const std::string& shownReason);

// The local conclusion that the page shows beside every answer about the subject:
// {"label", "what", "stance"}, the stance "keep", "userDecides", "confirm" or "mayGo".
json conclusion_json(const SubjectFacts& facts);

// The facts block, one line a fact, each under its own label, joined by line feeds: ten
// lines for a program, a file or a folder; for a cleanup item the lines that fit one (no
// publisher, version or running state, and whether programs must be closed first).
std::string format_subject_facts(const SubjectFacts& facts);

}  // namespace velundra
