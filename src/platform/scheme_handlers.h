#pragma once
// The two custom URI schemes of the web view: the embedded front end and the local-file
// protocol of the test-video scope.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <vector>

#include "core/app.h"
#include "core/app_context.h"

namespace kestrova::platform {

// Registers both schemes on `web` as secure and CORS-enabled. `local_file_scope` holds the
// folders whose direct children the local-file protocol serves. The references must
// outlive the web context.
void register_scheme_handlers(WebKitWebContext* web, App& app, const AppContext& context,
                              const std::vector<std::filesystem::path>& local_file_scope);

}  // namespace kestrova::platform
