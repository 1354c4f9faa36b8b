/*
 * Launches a URI's default handler through GIO, reducing any failure to false.
 */
#include "platform/opener.h"

#include <gio/gio.h>

namespace kestrova::platform {

bool open_with_system_handler(const std::string& uri) {
  GError* error = nullptr;
  bool started = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  // Frees the error a failed launch sets; after success it is still null.
  g_clear_error(&error);
  return started;
}

}  // namespace kestrova::platform
