// Runs the building of the application context on a thread of its own with an 8 MiB
// stack, and hands the outcome back to the waiting entry.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "shell/app_context.hpp"

namespace velundra {

inline constexpr size_t kContextStackBytes = 8u * 1024u * 1024u;

struct ContextFailure {
  enum class Kind { ThreadStart, Builder } kind;
  std::string reason;
  // The one line the entry prints for it.
  std::string text() const;
};

// Starts the thread, waits for it and returns the context, or why there is none.
Result<AppContext, ContextFailure> build_context_on_thread(const std::function<AppContext()>& builder);

// The stack size of the calling thread, in bytes; 0 when it cannot be read.
size_t current_thread_stack_bytes();

}  // namespace velundra
