#pragma once
// The system folder picker, shown on the GTK main thread.

#include <optional>
#include <string>

namespace kestrova::platform {

// Shows the folder picker with its default options (no title, no starting folder, no
// filter, no owner window) and waits until the user closes it. Gives the chosen folder's
// path, or nothing when the user cancels. Call it from any thread but the main thread
// (a blocking-pool thread); on the main thread it runs the dialog modally.
std::optional<std::string> choose_folder_blocking();

}  // namespace kestrova::platform
