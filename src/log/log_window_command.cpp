#include "log/log_window_command.h"

#include "log/log_folder.h"
#include "log/log_window_spawn.h"

namespace kestrova::log {

Result<Json> open_log_window_command(CommandContext&) {
  // The error itself stays out of the answer: the user can only start the window by hand.
  if (spawn_log_window(false, log_directory())) {
    return fail(codes::kRuntimeUnavailable, "無法開啟日誌視窗，請從終端機使用 --logs");
  }
  return Json(nullptr);
}

}  // namespace kestrova::log
