/*
 * Answers JSON null as a success, without reading its context.
 */
#include "app/core_commands.h"

namespace kestrova {

Result<Json> dev_log_command(CommandContext&) { return Json(nullptr); }

}  // namespace kestrova
