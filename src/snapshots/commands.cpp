/*
 * Turns requests about photos and snapshots into calls on the managed states and answers in Json.
 * A handler takes what it needs from the context, passes on the states the work uses and converts
 * the result; a failure inside TRY returns at once, so later steps run only after success. Some
 * handlers add a step after the main call: the cleanup releases copies, the snapshot creation may
 * start a worker, and the video listing logs an event.
 */
#include "snapshots/commands.h"

#include "app/app.h"
#include "app/directory_commands.h"
#include "log/emit.h"
#include "platform/app_folders.h"
#include "platform/desktop_folders.h"
#include "snapshots/lifetime_metrics.h"
#include "snapshots/messages.h"
#include "snapshots/named_copy_release.h"
#include "snapshots/photo_cleanup.h"
#include "snapshots/photo_read.h"
#include "snapshots/photo_save.h"
#include "snapshots/reclamation_report.h"
#include "snapshots/snapshot_create.h"
#include "snapshots/snapshot_release.h"
#include "snapshots/test_videos.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::snapshots {

// The optional writeId goes along with receipt_writes, the object that can turn such an id into an
// open session.
Result<Json> save_photo_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  auto saved = TRY(save_photo(*states.fs_core, *states.photo_snapshots, *states.snapshot_provenance,
                              *states.receipt_writes, ctx.args.opt_text("writeId"), ctx.args.text("path"),
                              ctx.args.bytes("bytes"), ctx.args.boolean("overwrite")));
  return photo_save_json(saved);
}

Result<Json> read_photo_bytes_command(CommandContext& ctx) {
  auto bytes = TRY(read_photo_bytes(*ctx.app.states().fs_core, ctx.args.text("path")));
  // The buffer is moved into a binary value instead of being spelled out as an array of numbers.
  return Json::binary(std::move(bytes));
}

Result<Json> clean_old_photos_command(CommandContext& ctx) {
  std::optional<std::string> folder = ctx.args.opt_text("directory");
  // Only a missing directory falls back to the default picture folder; if that cannot be found,
  // the command fails before anything is removed.
  if (!folder) {
    auto picked = TRY(get_default_picture_directory());
    folder = std::move(picked);
  }
  ManagedStates& states = ctx.app.states();
  auto days = static_cast<std::uint32_t>(ctx.args.u64("days"));
  auto cleaned = TRY(clean_old_photos(*states.fs_core, *folder, days, ctx.args.boolean("dryRun"),
                                      std::chrono::system_clock::now(), states.photo_snapshots->root()));
  // Comes after the cleanup because a sidecar still in place would keep the copies it names. On a
  // dry run namedCopies is empty, as only removed sidecars add to it. The outcome of this call
  // does not change the answer.
  release_photo_snapshots({*states.photo_snapshots, *states.snapshot_provenance, *states.fs_core,
                           *states.receipt_writes, *states.release_audits},
                          cleaned.namedCopies);
  return photo_cleanup_json(cleaned);
}

// Takes no arguments, so the context is unnamed. The event is emitted only when the listing
// succeeded; an error returns before it.
Result<Json> list_test_videos_command(CommandContext&) {
  auto videos = TRY(list_test_videos(local_application_data_folder(), platform::resource_folder()));
  log::Event listed("test_video", "success");
  listed.stage = "list";
  log::emit_event(std::move(listed));
  return test_video_rows(videos);
}

Result<Json> create_photo_snapshot_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  // The frame has checked the token's shape.
  auto token = receipts::read_work_token(*ctx.args.raw("token"));
  // Whatever made the token unreadable, the caller gets this one code and message.
  if (!token) return fail(codes::kInvalidArgument, messages::kTokenInvalid);
  auto path = TRY(create_photo_snapshot(*states.photo_snapshots, *states.fs_core, *states.snapshot_provenance,
                                        *states.receipt_writes, ctx.args.opt_text("writeId"),
                                        ctx.args.text("sourcePath"), *token));
  // The copy is made for its recognition, which follows within a second.
  if (states.spare_ocr_worker) states.spare_ocr_worker->start_expected();
  return Json(std::move(path));
}

Result<Json> release_photo_snapshot_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  // The success value is dropped, as null is the whole answer; a failure still goes back through
  // TRY.
  TRY(release_photo_snapshot(ReleaseStates{*states.photo_snapshots, *states.snapshot_provenance, *states.fs_core,
                                           *states.receipt_writes, *states.release_audits},
                             ctx.args.opt_text("writeId"), ctx.args.text("snapshotPath")));
  return Json(nullptr);
}

Result<Json> get_native_snapshot_reclamation_report_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  // The report needs directory_grants as well, on top of the states that a release takes.
  auto report = TRY(snapshot_reclamation_report(ReclamationStates{*states.receipt_writes, *states.photo_snapshots,
                                                                  *states.snapshot_provenance, *states.fs_core,
                                                                  *states.directory_grants, *states.release_audits}));
  return reclamation_report_json(report);
}

Result<Json> get_native_lifetime_metrics_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  auto metrics = TRY(native_lifetime_metrics(*states.photo_snapshots, *states.ocr_jobs));
  return lifetime_metrics_json(metrics);
}

}  // namespace kestrova::snapshots
