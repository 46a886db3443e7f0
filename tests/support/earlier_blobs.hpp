// What the simulated machine's data protection of an earlier version wrote: blobs sealed
// for no purpose ("VDP1"), here under a fixed key that a test puts in place of the user's.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/machine.hpp"

namespace velundra::test {

// The AI key "sk-old-key" and the served session token "tok-old", as they were kept.
inline const std::string kEarlierAiKeyBlob(
    "\x56\x44\x50\x31\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x01\x11\xa0\xc9\x60\x80\x37\x49\x10\x79"
    "\x33\x96\xba\x1c\x77\x36\xf3\x0b\xb9\xd0\xd4\x64\x02\xc5\x0d\x06",
    42);
inline const std::string kEarlierSessionBlob(
    "\x56\x44\x50\x31\x22\x22\x22\x22\x22\x22\x22\x22\x22\x22\x22\x22\x22\x7a\x1f\x5e\x00\xbc\xed\xf6\x0e\x93"
    "\xe7\x68\x06\x97\x97\x63\x09\x7b\x55\xeb\x01\x9c\xfe",
    39);
// kEarlierAiKeyBlob in base64, as settings.json holds it.
inline constexpr const char* kEarlierAiKeyStored = "VkRQMREREREREREREREREQERoMlggDdJEHkzlrocdzbzC7nQ1GQCxQ0G";

// Puts the key of those blobs in place of the machine's data-protection key; before the
// first protection of the test.
inline void use_earlier_key(const TempMachine& machine) {
  const std::filesystem::path folder = machine.root() + "/host-config/velundra";
  std::filesystem::create_directories(folder);
  std::string key;
  for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
  std::ofstream(folder / "protection.key", std::ios::binary | std::ios::trunc) << key;
  std::filesystem::permissions(folder / "protection.key", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
}

}  // namespace velundra::test
