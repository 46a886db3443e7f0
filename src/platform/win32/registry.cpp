// The registry on the Windows API, read-only: HKLM in the 64-bit or the 32-bit view, and
// HKCU. Values come back as the raw bytes the registry stores, as the stand-in gives them.
#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {
namespace {

// Owns an open key: the destructor closes it, so each Win32Key must hold a handle of its own that
// nothing else closes.
class Win32Key : public RegistryKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { RegCloseKey(key_); }

  std::vector<std::string> subkeys() override {
    std::vector<std::string> out;
    DWORD longest = 0;
    // Asks only for the longest subkey name, in characters without its terminator; if the key
    // cannot be measured the list is empty.
    if (RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
      return out;
    }
    // Two characters more than the longest name leave room for the terminator.
    std::wstring name(longest + 2, L'\0');
    for (DWORD i = 0;; ++i) {
      DWORD len = static_cast<DWORD>(name.size());
      const LSTATUS rc = RegEnumKeyExW(key_, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
      // A subkey with a longer name added since the measure: the buffer doubles, and --i with the
      // loop's ++i asks the same index again.
      if (rc == ERROR_MORE_DATA) {
        name.assign(name.size() * 2, L'\0');
        --i;
        continue;
      }
      // ERROR_NO_MORE_ITEMS ends the list, but so does any other failure, which returns the names
      // gathered up to that index.
      if (rc != ERROR_SUCCESS) break;
      // On success len counts the characters of the name without its terminator.
      out.push_back(narrow(std::wstring_view(name.data(), len)));
    }
    return out;
  }

  std::vector<RegValue> values() override {
    std::vector<RegValue> out;
    DWORD longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
      return out;
    }
    std::wstring name(longestName + 2, L'\0');
    // Eight bytes beyond the longest data as slack; the name buffer gets two characters for its
    // terminator.
    std::string data(longestData + 8, '\0');
    for (DWORD i = 0;; ++i) {
      DWORD nameLen = static_cast<DWORD>(name.size());
      DWORD dataLen = static_cast<DWORD>(data.size());
      DWORD type = 0;
      const LSTATUS rc = RegEnumValueW(key_, i, name.data(), &nameLen, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data.data()), &dataLen);
      if (rc == ERROR_MORE_DATA) {
        // The value grew since the key was measured.
        name.assign(name.size() * 2 + 64, L'\0');
        data.assign(data.size() * 2 + 64, '\0');
        --i;
        continue;
      }
      if (rc != ERROR_SUCCESS) break;
      // Only the dataLen bytes the call wrote are kept, so string data keeps whatever terminator
      // the registry stores with it.
      out.push_back(RegValue{narrow(std::wstring_view(name.data(), nameLen)), type, data.substr(0, dataLen)});
    }
    return out;
  }

  std::optional<RegValue> value(const std::string& name) override {
    const std::wstring wname = wide(name);
    // Starts with 256 bytes. On ERROR_MORE_DATA, len holds the size needed: a 1000-byte value
    // fails once, is asked again with 1008 bytes and is trimmed to 1000.
    for (DWORD size = 256;;) {
      std::string data(size, '\0');
      DWORD type = 0;
      DWORD len = size;
      const LSTATUS rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &len);
      if (rc == ERROR_MORE_DATA) {
        size = len + 8;
        continue;
      }
      // A value that is missing, or any other failure, gives none.
      if (rc != ERROR_SUCCESS) return std::nullopt;
      data.resize(len);
      return RegValue{name, type, std::move(data)};
    }
  }

 private:
  HKEY key_;
};

class Win32Registry : public Registry {
 public:
  std::unique_ptr<RegistryKey> open(Hive hive, const std::string& path, RegView view) override {
    const HKEY root = hive == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    REGSAM access = KEY_READ;
    // The 64-bit or 32-bit view is chosen only for HKLM; HKCU is opened with no WOW64 flag,
    // whatever view is asked.
    if (hive == Hive::LocalMachine) access |= view == RegView::Wow32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    HKEY key = nullptr;
    // The key is opened for reading only; a failure gives a null pointer, not an error.
    if (RegOpenKeyExW(root, wide(path).c_str(), 0, access, &key) != ERROR_SUCCESS) return nullptr;
    return std::make_unique<Win32Key>(key);
  }
};

}  // namespace

std::shared_ptr<Registry> make_registry() { return std::make_shared<Win32Registry>(); }

}  // namespace velundra::platform::win32
