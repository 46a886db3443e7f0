// Bytes from the system's cryptographic random source, and a comparison of secrets that
// takes the same time wherever they differ.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velundra {

// `n` random bytes; throws std::runtime_error when the system's source fails.
std::string random_bytes(size_t n);

// True when both texts are equal, in a time that depends only on their lengths.
bool same_secret(std::string_view given, std::string_view secret);

}  // namespace velundra
