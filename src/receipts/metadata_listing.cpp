/*
 * Reads all of a folder's sidecars into one list, or fails as a whole: a sidecar that is over a
 * limit, linked or unreadable ends the listing instead of being left out. Names are listed and
 * files opened through one held folder handle, and at the end the path is opened again to see that
 * it still leads to that folder. Along the way the length of the JSON answer is added up, so the
 * budget is enforced before the answer is built.
 */
#include "receipts/metadata_listing.h"

#include "app/app.h"
#include "core/text.h"
#include "fs/folder_listing.h"
#include "fs/handle_open.h"
#include "fs/path_parts.h"
#include "fs/path_rules.h"
#include "receipts/metadata_scan_entry.h"
#include "receipts/metadata_scan_limits.h"
#include "receipts/sidecar_read.h"

namespace kestrova::receipts {
namespace {

auto too_large_or_changed() { return fail(codes::kStorageUnavailable, messages::kListingTooLargeOrChanged); }
auto unreadable() { return fail(codes::kStorageUnavailable, messages::kListingUnreadable); }
auto link() { return fail(codes::kDirectoryNotAllowed, messages::kListingLink); }

// What the listing says of the object, or what the object itself says when the listing
// does not tell.
std::optional<fs::ObjectKind> kind_of(int folder, const fs::FolderListing::Item& item) {
  // May stay unknown when neither source tells. The caller then goes on to open the file, and the
  // checks made there decide.
  if (item.kind) return item.kind;
  auto metadata = fs::metadata_at(folder, item.name);
  if (!metadata) return std::nullopt;
  return metadata->kind;
}

}  // namespace

Result<std::vector<ReceiptSidecarEntry>> load_receipt_metadata(fs::FsCore& fs, std::string_view directory,
                                                               const ScanLimits& limits) {
  auto path = TRY(fs::validate_absolute_path(directory));
  if (!fs.is_allowed(path)) return fail(codes::kDirectoryNotAllowed, messages::kListingFolderNotAllowed);
  auto folder = TRY(fs.open_allowed_directory(path));

  auto listing = fs::FolderListing::open(folder.get());
  if (!listing) return unreadable();
  std::vector<ReceiptSidecarEntry> entries;
  std::uint64_t size = 2;  // the brackets
  std::uint64_t counted = 0;
  while (true) {
    auto item = listing->next();
    // The end is tested before the limit, so a folder with exactly the permitted number of names
    // is still listed. One item more is over the limit, even if reading that item failed.
    if (item && !*item) break;
    if (counted >= limits.maxDirectoryEntries) return folder_entry_limit_reached();
    ++counted;
    if (!item) return unreadable();
    const fs::FolderListing::Item& entry = **item;
    switch (classify_sidecar_name(entry.name)) {
      case SidecarNameKind::NotUnicode:
      case SidecarNameKind::SidecarWithBackslash:
        // One such name refuses the whole folder; skipping it would give a list that looks
        // complete and is not.
        return too_large_or_changed();
      case SidecarNameKind::Other:
        continue;
      case SidecarNameKind::Sidecar:
        break;
    }
    // Tested before the file is opened, so the sidecar that goes over the limit is never read.
    if (entries.size() >= limits.maxSidecars) return receipt_limit_reached();
    std::string entry_path = fs::join_path(path, entry.name);
    auto kind = kind_of(folder.get(), entry);
    if (kind == fs::ObjectKind::Symlink) return link();
    if (!fs.is_allowed(entry_path)) return link();
    if (kind == fs::ObjectKind::Directory) return fail(codes::kStorageUnavailable, messages::kListingNotRegularFile);
    TRY(fs.reject_protected_handle(folder.get()));
    auto file = TRY(fs.open_file_in(folder.get(), entry.name));
    auto content = TRY(read_receipt_data_bounded(std::move(file)));
    if (entry_path.size() > limits.maxPathBytes || !is_valid_utf8(entry_path)) return too_large_or_changed();

    ReceiptSidecarEntry element{std::move(entry_path), std::move(content)};
    const std::uint64_t separator = entries.empty() ? 0 : 1;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge
    // allowance. With a limit of 100, the first entry may take 100 - 2 = 98 bytes; if it takes 40,
    // size is 42 and the second, after its comma, may take 57.
    if (size + separator > limits.maxEntryBytes) return folder_data_limit_reached();
    auto length = scan_entry_json_length(element, limits.maxEntryBytes - size - separator);
    if (!length) return folder_data_limit_reached();
    size += separator + *length;
    entries.push_back(std::move(element));
  }

  TRY(fs.reject_protected_handle(folder.get()));
  auto reopened = TRY(fs.open_allowed_directory(path));
  auto fresh = fs::file_identity(reopened.get());
  auto held = fs::file_identity(folder.get());
  // Both handles are open while they are compared, so the held folder's file number cannot have
  // been given to a new one. A difference means the entries came from a folder that is no longer
  // at this path.
  if (!fresh || !held || *fresh != *held) return too_large_or_changed();
  return entries;
}

Result<Json> load_receipt_metadata_command(CommandContext& ctx) {
  auto entries = TRY(load_receipt_metadata(*ctx.app.states().fs_core, ctx.args.text("directory"), ScanLimits{}));
  Json list = Json::array();
  for (auto& entry : entries) {
    Json element = Json::object();
    element["path"] = std::move(entry.path);
    // Path and content are moved, not copied, as the contents of a full folder can be large;
    // `entries` is not used again after the loop.
    element["content"] = std::move(entry.content);
    list.push_back(std::move(element));
  }
  return list;
}

}  // namespace kestrova::receipts
