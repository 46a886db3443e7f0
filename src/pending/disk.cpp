// Routed already; answered as not available until the disk analysis is built.
#include "commands.hpp"

namespace velundra::cmd {
Task scan_disk_usage(CommandContext, Args) { co_return not_available(); }
Reply cancel_disk_usage(const CommandContext&, const Args&) { return not_available(); }
Task scan_large_files(CommandContext, Args) { co_return not_available(); }
Reply filter_large_files(const CommandContext&, const Args&) { return not_available(); }
Reply delete_large_files(const CommandContext&, const Args&) { return not_available(); }
Task scan_duplicates(CommandContext, Args) { co_return not_available(); }
Reply filter_duplicates(const CommandContext&, const Args&) { return not_available(); }
Reply delete_duplicates(const CommandContext&, const Args&) { return not_available(); }
}  // namespace velundra::cmd
