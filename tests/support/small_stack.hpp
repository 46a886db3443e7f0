// Runs a piece of a test on a thread of its own with a small stack (256 KiB, as the
// threads of a pool may have), so a walk that recurses once per folder level overflows it
// and crashes the test. Under AddressSanitizer each frame takes more, so such a walk
// overflows sooner, never later.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace velundra::test {

inline constexpr size_t kSmallStack = 256 * 1024;

inline void run_on_small_stack(const std::function<void()>& body, size_t stackBytes = kSmallStack) {
  struct Call {
    const std::function<void()>* body;
    std::exception_ptr failure;
  } call{&body, nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw std::runtime_error("pthread_attr_init");
  if (pthread_attr_setstacksize(&attr, stackBytes) != 0) {
    pthread_attr_destroy(&attr);
    throw std::runtime_error("pthread_attr_setstacksize");
  }
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* c = static_cast<Call*>(p);
        try {
          (*c->body)();
        } catch (...) {
          c->failure = std::current_exception();
        }
        return nullptr;
      },
      &call);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("pthread_create: " + std::to_string(rc));
  pthread_join(thread, nullptr);
  if (call.failure) std::rethrow_exception(call.failure);
}

// A folder `levels` deep below `base`, each level named `name`.
inline std::string chain_path(const std::string& base, size_t levels, const std::string& name = "d") {
  std::string out = base;
  out.reserve(base.size() + levels * (name.size() + 1));
  for (size_t i = 0; i < levels; ++i) out += "\\" + name;
  return out;
}

// Makes the host folders of such a chain, one level at a time (std::filesystem gives up on a
// path this long).
inline void make_chain(const std::string& hostBase, size_t levels, const std::string& name = "d") {
  std::filesystem::create_directories(hostBase);
  std::string path = hostBase;
  for (size_t i = 0; i < levels; ++i) {
    path += "/" + name;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + std::to_string(i));
  }
}

// Removes such a chain again from the bottom up, with the files in its folders.
inline void remove_chain(const std::string& hostBase, size_t levels, const std::string& name = "d") {
  for (size_t level = levels; level > 0; --level) {
    std::string path = hostBase;
    for (size_t i = 0; i < level; ++i) path += "/" + name;
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_type != DT_DIR) ::unlinkat(::dirfd(d), e->d_name, 0);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  }
}

}  // namespace velundra::test
