// Plain-language explanations of the cleanup rules, keyed by rule id: what an item is,
// why it is there and safe to remove, and what to mind. The interface keeps its own
// titles; these serve conversations about a cleanup item.
#pragma once

#include <string>

namespace velundra {

struct CleanupExplanation {
  const char* title = "";
  const char* what = "";     // what the item is
  const char* why = "";      // why it is there, and so why removing it is safe
  const char* caution = "";  // what happens after removal and what to mind
};

// The explanation of a rule id (compared byte for byte); an unknown id gets an empty
// title and texts asking not to clean it. Never fails.
CleanupExplanation cleanup_rule_explanation(const std::string& ruleId);

// The explanation's title, or "清理项 " followed by the id when the title is empty.
std::string cleanup_rule_title(const std::string& ruleId);

}  // namespace velundra
