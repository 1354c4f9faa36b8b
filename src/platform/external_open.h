#pragma once
// The system file manager and the default URL handler, reached through helper programs
// found on PATH: the FileManager1 D-Bus interface (gdbus, else dbus-send) and, when that
// fails, "gio open".

#include <string>

namespace kestrova {

// Shows the folder of the file with the file selected. True when a helper exited with 0.
bool reveal_in_file_manager(const std::string& path);
// Opens the folder in the file manager. True when a helper exited with 0.
bool open_in_file_manager(const std::string& path);
// Opens the URL with the system's default handler ("gio open", else "xdg-open").
bool open_with_default_handler(const std::string& url);

// "file://" and the path with every byte outside letters, digits, "-._~/" percent-encoded,
// so the URI needs no quoting in a D-Bus argument text.
std::string file_uri(const std::string& path);

}  // namespace kestrova
