#pragma once
// Starting a log window in a terminal of its own: the executable itself with "--logs",
// run by the first terminal emulator found on PATH.

#include <filesystem>
#include <system_error>

namespace kestrova::log {

// The terminal emulators tried, in order, each with the option after which it takes the
// program and its arguments.
struct TerminalEmulator {
  const char* program;
  const char* run_option;
};
inline constexpr TerminalEmulator kTerminalEmulators[] = {
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"konsole", "-e"},
    {"xterm", "-e"},
};

// Starts "<emulator> <option> <this executable> --logs --new-console [--verbose]
// --log-directory <log_folder>" in a new session, with the standard streams inherited
// and no other descriptor; does not wait for it. Errors: finding the executable or an
// emulator, or starting the process.
std::error_code spawn_log_window(bool verbose, const std::filesystem::path& log_folder);

}  // namespace kestrova::log
