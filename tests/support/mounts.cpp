// The test process keeps its mounts to itself: before main, while it has one thread, it
// takes a mount namespace of its own whose mounts propagate nowhere, so that a mount a
// test makes goes with the process however the process ends (an abort runs no destructor)
// and no other process on the host ever sees it. Without the right to, nothing changes:
// the mounts are then undone by their objects, and where mounting is refused too the
// tests that mount skip.
#include <sched.h>
#include <sys/mount.h>

namespace velundra::test {
namespace {

__attribute__((constructor)) void keep_mounts_to_this_process() {
  if (::unshare(CLONE_NEWNS) != 0) return;
  (void)::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

}  // namespace
}  // namespace velundra::test
