// A scratch folder on the Wine machine's drive C for one test, removed again at the end,
// and helpers that make what the tests need there through the Windows API directly.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace velundra::test {

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // "C:\velundra-tests\<unique>"
  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "\\" + rel; }
  // Writes a file (its folders made first) through the Windows API.
  void write(const std::string& rel, const std::string& bytes = "x");
  void mkdir(const std::string& rel);
  bool exists(const std::string& rel) const;

 private:
  std::string root_;
};

// The Windows error number of a failed call of the platform; 0 when it succeeded.
template <class R>
uint32_t error_code(const R& r) {
  return r.ok() ? 0u : r.error().code;
}

// True when a path names something on the Wine machine.
bool exists(const std::string& path);
std::wstring to_wide(const std::string& utf8);

// True when the program runs under Wine (ntdll exports wine_get_version).
bool under_wine();

// The folder of host links that tests/win32/run-wine lays out before the tests start
// (Wine cannot make reparse points itself); empty when it is missing.
std::string link_fixtures();

}  // namespace velundra::test
