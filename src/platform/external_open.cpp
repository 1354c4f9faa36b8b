/*
 * Hands paths and URLs to the desktop by running command line helpers, each waited for until it
 * exits. Folder requests go to the file manager over D-Bus first and fall back to gio; URLs go to
 * gio, then xdg-open. The returned bool reflects a helper's exit code, not whether a window
 * appeared.
 */
#include "platform/external_open.h"

#include <vector>

#include "platform/child_process.h"

namespace kestrova {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// Calls ShowItems or ShowFolders with one URI and an empty start-up id. gdbus is the
// first choice; dbus-send only when gdbus cannot be started.
bool call_file_manager(const std::string& method, const std::string& uri) {
  std::string member = std::string(kFileManagerName) + "." + method;
  // The URI stands inside a quoted text array; file_uri writes a quote as %27, so a path cannot
  // end the string early. A comma becomes %2C, which keeps dbus-send from splitting its array.
  ChildExit gdbus = run_program({"gdbus", "call", "--session", "--dest", kFileManagerName, "--object-path",
                                 kFileManagerPath, "--method", member, "['" + uri + "']", ""});
  if (gdbus.started) return gdbus.code == 0;
  return run_program({"dbus-send", "--session", "--print-reply", std::string("--dest=") + kFileManagerName,
                      kFileManagerPath, member, "array:string:" + uri, "string:"})
      .succeeded();
}

// "/a/b" gives "/a" and "/a" gives "/"; a path without a slash comes back unchanged.
std::string parent_folder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string file_uri(const std::string& path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Bytes are taken unsigned so that the shift yields an index from 0 to 15: a space (0x20)
  // becomes %20, and a UTF-8 "é" becomes %C3%A9.
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
  }
  return out;
}

bool reveal_in_file_manager(const std::string& path) {
  if (call_file_manager("ShowItems", file_uri(path))) return true;
  // This fallback opens the containing folder without pointing out the item.
  return run_program({"gio", "open", file_uri(parent_folder(path))}).succeeded();
}

bool open_in_file_manager(const std::string& path) {
  if (call_file_manager("ShowFolders", file_uri(path))) return true;
  return run_program({"gio", "open", file_uri(path)}).succeeded();
}

bool open_with_default_handler(const std::string& url) {
  ChildExit gio = run_program({"gio", "open", url});
  // A gio that ran and failed settles the answer; xdg-open is tried only when gio could not start.
  if (gio.started) return gio.code == 0;
  return run_program({"xdg-open", url}).succeeded();
}

}  // namespace kestrova
