// The platform of the fuzz targets: no machine at all. Every file read and every child
// process hands out the input of the current run; nothing is written anywhere, and every
// other question gets an empty answer, so a target exercises one reader and nothing else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace velundra::fuzz {

// The input of the current run, as the fake file system and child process hand it out.
std::string& input();

// Installs the platform once; called from each target's LLVMFuzzerInitialize.
void install_input_platform();

// The run's bytes as text, kept for the platform's readers.
inline const std::string& take_input(const uint8_t* data, size_t size) {
  input().assign(reinterpret_cast<const char*>(data), size);
  return input();
}

// Ends the run as a finding: a property of the reader did not hold.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

}  // namespace velundra::fuzz
