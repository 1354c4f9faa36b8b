#pragma once
// Opening a URL with the system's default handler (the browser for https links).

#include <string>

namespace kestrova::platform {

// True when the system handler was started for `uri`.
bool open_with_system_handler(const std::string& uri);

}  // namespace kestrova::platform
