/*
 * Takes each command's arguments from its context, runs the sidecar operation on the app's shared
 * states and turns the outcome into JSON. A commit hands its snapshot bookkeeping down as
 * callbacks, so that it runs at the right moments inside the commit. A delete works in a fixed
 * order: note the photo copies the sidecar names, delete it, then release them.
 */
#include "receipts/metadata_commands.h"

#include <set>

#include "app/app.h"
#include "receipts/receipt_commit.h"
#include "receipts/receipt_delete.h"
#include "receipts/receipt_read.h"
#include "snapshots/named_copy_release.h"
#include "snapshots/write_provenance.h"

namespace kestrova::receipts {

Result<Json> read_receipt_metadata_command(CommandContext& ctx) {
  auto text = TRY(read_receipt_metadata(*ctx.app.states().fs_core, ctx.args.text("path")));
  // A failed read has already returned through TRY; having no text is a success, which the caller
  // sees as null.
  if (!text) return Json(nullptr);
  return Json(std::move(*text));
}

Result<Json> commit_receipt_metadata_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  fs::FsCore& fs = *states.fs_core;
  const snapshots::PhotoSnapshots& photo_snapshots = *states.photo_snapshots;
  snapshots::SnapshotProvenance& provenance = *states.snapshot_provenance;
  // Both steps run inside the write lock, with its proof.
  auto provenance_steps = [&](const WriteLockScope& scope) {
    // The callbacks hold `scope` by reference, so they must not be kept or called after the write
    // lock's scope has ended.
    return CommitProvenance{
        [&](int folder, const std::string& path, std::string_view text) {
          return snapshots::register_commit_references(fs, photo_snapshots, provenance, scope, folder, path, text);
        },
        [&](const std::vector<std::string>& names) { return provenance.mark_published(scope, names); }};
  };
  auto status = TRY(commit_receipt_metadata(fs, *states.receipt_metadata, *states.receipt_writes, provenance_steps,
                                            ctx.args.opt_text("writeId"), ctx.args.text("path"),
                                            ctx.args.opt_u64("expectedVersion"), ctx.args.text("json")));
  return write_status_json(status);
}

Result<Json> delete_invalid_receipt_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  fs::FsCore& fs = *states.fs_core;
  const std::string path = ctx.args.text("path");
  // Read before it goes: the copies it named are released once no sidecar names them. A
  // sidecar that cannot be read frees nothing; its copies wait for the next clean-up.
  std::set<std::string> copies;
  if (auto text = read_receipt_metadata(fs, path); text && *text) {
    snapshots::add_copies_named_by(**text, states.photo_snapshots->root(), copies);
  }
  // A refused or failed delete returns here, before any release, because the sidecar may still
  // name its copies.
  TRY(delete_invalid_receipt(fs, path));
  snapshots::release_photo_snapshots(
      {*states.photo_snapshots, *states.snapshot_provenance, fs, *states.receipt_writes, *states.release_audits}, copies);
  return Json(nullptr);
}

}  // namespace kestrova::receipts
