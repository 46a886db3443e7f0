// The AI explanation of a program's local verdict: the evidence goes to the AI endpoint,
// and its answers are kept apart as the AI's, beside the program's own; the AI may only
// make the verdict stricter, by its explicit flag. The advice stays the program's own
// sentence for the conclusion.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "ai/completions.hpp"
#include "software/verdict.hpp"

namespace velundra {

// The system and user texts of the request for an analysis.
extern const char* const kExplanationSystemText;
std::string explanation_user_text(const SoftwareEvidence& evidence);

// Trimmed, quotes, backquotes and spaces removed at both ends, cut to 240 characters;
// none when fewer than 2 characters are left.
std::optional<std::string> clean_ai_text(std::string_view text);

// The program's own advice for a program it keeps.
extern const char* const kKeepAdvice;

// Merges an AI reply text into the analysis (or records why it could not).
void merge_ai_reply(SoftwareAnalysis& analysis, const std::string& reply);

// Never fails: after a failed exchange or an unreadable answer the analysis comes back
// unchanged but for `aiError`.
asio::awaitable<SoftwareAnalysis> request_ai_explanation(AsyncHttpClient& client, const AiCallConfig& config,
                                                         SoftwareAnalysis analysis);

}  // namespace velundra
