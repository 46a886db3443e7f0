// The assets compiled into the executable by the build (embed-assets).
#pragma once

#include <string_view>

#include "shell/app_context.hpp"

namespace velundra {

// The built page: the entry page, its script and its style sheet.
AssetTable embedded_assets();
// The host bridge the window injects into the page before it runs.
std::string_view host_bridge_script();

}  // namespace velundra
