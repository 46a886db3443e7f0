// velundra-press-child KEEP: a second copy of the program for the race tests of the
// duplicates' delete. It stands on the machine that VELUNDRA_MACHINE names, scans for
// duplicates with a scan of its own, keeps in each group the first copy by path (KEEP
// "first") or the last ("last"), prints "ready", waits for a line on standard input, then
// recycles every copy its scan does not keep and prints one line per copy: its outcome, a
// blank and its path. Exits 0 when done, 2 on a wrong argument.
#include <iostream>
#include <string>

#include "app/app_state.hpp"
#include "app/system_folders.hpp"
#include "cleanup/rules.hpp"
#include "disk/duplicates.hpp"
#include "net/http_async.hpp"
#include "software/inventory.hpp"
#include "software/leftovers.hpp"
#include "software/owners.hpp"

namespace velundra {
namespace {

int run(int argc, char** argv) {
  const std::string keep = argc == 2 ? argv[1] : "";
  if (keep != "first" && keep != "last") {
    std::cerr << "usage: velundra-press-child first|last\n";
    return 2;
  }
  AppState state;
  state.systemFolders = system_folders();
  DuplicateScanResult scan =
      scan_duplicates_task(default_duplicate_roots(state.systemFolders.systemDrive), kDuplicateDefaultMinimum);
  std::vector<std::string> paths;
  for (DuplicateGroup& g : scan.groups) {
    // The files of a group are in path order.
    const size_t kept = keep == "first" ? 0 : g.files.size() - 1;
    for (size_t i = 0; i < g.files.size(); ++i) {
      g.files[i].keep = i == kept;
      if (i != kept) paths.push_back(g.files[i].path);
    }
    g.keepPath = g.files[kept].path;
  }
  const uint64_t id = state.scanCache.store(ScanKind::Duplicates, std::move(scan));
  std::cout << "ready" << std::endl;
  std::string go;
  std::getline(std::cin, go);
  auto reply = delete_duplicate_files(state, id, paths);
  if (!reply.ok()) {
    std::cerr << reply.error().code << "\n";
    return 3;
  }
  for (const auto& r : (*reply)["results"]) {
    std::cout << r["outcome"].get<std::string>() << " " << r["path"].get<std::string>() << "\n";
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace
}  // namespace velundra

int main(int argc, char** argv) { return velundra::run(argc, argv); }
