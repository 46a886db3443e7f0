// Standard Base64 with padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velundra {

std::string base64_encode(std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of 4, padding only at the end.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velundra
