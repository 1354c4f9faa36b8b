#pragma once
// The web view's custom scheme that serves the embedded front end.

#include <webkit2/webkit2.h>

#include "app/app_context.h"

namespace kestrova::platform {

// Registers kestrova://localhost/<key> on `web` as a secure, CORS-enabled scheme: each
// embedded file is sent decompressed with its page policy as a header; any other key, or
// another host, answers 404. `context` must outlive the web context.
void register_embedded_scheme(WebKitWebContext* web, const AppContext& context);

}  // namespace kestrova::platform
