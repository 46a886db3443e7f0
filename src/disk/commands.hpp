// The disk-analysis area: folder sizes, large files and duplicates over walks that never
// follow links, with the results held for filter and delete. The scans only read; a delete
// passes the deletion guard and moves the file to the recycle bin.
#pragma once

#include "app/command.hpp"

namespace velundra {

namespace cmd {
Task scan_disk_usage(CommandContext, Args);
Reply cancel_disk_usage(const CommandContext&, const Args&);
Task scan_large_files(CommandContext, Args);
Reply filter_large_files(const CommandContext&, const Args&);
Reply delete_large_files(const CommandContext&, const Args&);
Task scan_duplicates(CommandContext, Args);
Reply filter_duplicates(const CommandContext&, const Args&);
Reply delete_duplicates(const CommandContext&, const Args&);
}  // namespace cmd

}  // namespace velundra
