#include "shell/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

namespace velundra {

std::string ContextFailure::text() const {
  if (kind == Kind::ThreadStart) return "unable to create thread with 8MiB stack: " + reason;
  return "failed to create the application context: " + reason;
}

namespace {

struct Job {
  const std::function<AppContext()>* builder;
  std::optional<AppContext> context;
  std::string failure;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
#ifdef __linux__
  pthread_setname_np(pthread_self(), "app-context");
#endif
  try {
    job->context.emplace((*job->builder)());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "the context builder ended abnormally";
  }
  return nullptr;
}

}  // namespace

Result<AppContext, ContextFailure> build_context_on_thread(const std::function<AppContext()>& builder) {
  Job job{&builder, std::nullopt, {}};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(ContextFailure{ContextFailure::Kind::ThreadStart, std::strerror(rc)});
  pthread_join(thread, nullptr);
  if (!job.context) return fail(ContextFailure{ContextFailure::Kind::Builder, job.failure});
  return std::move(*job.context);
}

size_t current_thread_stack_bytes() {
#ifdef __linux__
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
#else
  return 0;
#endif
}

}  // namespace velundra
