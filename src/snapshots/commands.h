#pragma once
// The commands through which the front end reaches photos and processing snapshots.

#include "app/command_context.h"

namespace kestrova::snapshots {
Result<Json> save_photo_command(CommandContext& ctx);
Result<Json> read_photo_bytes_command(CommandContext& ctx);
Result<Json> clean_old_photos_command(CommandContext& ctx);
Result<Json> list_test_videos_command(CommandContext& ctx);
Result<Json> create_photo_snapshot_command(CommandContext& ctx);
Result<Json> release_photo_snapshot_command(CommandContext& ctx);
Result<Json> get_native_snapshot_reclamation_report_command(CommandContext& ctx);
Result<Json> get_native_lifetime_metrics_command(CommandContext& ctx);
}  // namespace kestrova::snapshots
