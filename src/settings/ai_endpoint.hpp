// The rules for the AI endpoint text: its stored form and whether it is on this machine.
#pragma once

#include <string>

namespace velundra {

// Trimmed, trailing "/" removed, "https://" put in front unless the text already names
// http or https (in any letter case), and one "/chat/completions" or "/completions"
// suffix cut off. An empty result stays empty.
std::string normalize_endpoint(const std::string& text);

// True when the text, lower-cased, contains "localhost", "127.0.0.1" or "[::1]".
bool is_local_endpoint(const std::string& endpoint);

}  // namespace velundra
