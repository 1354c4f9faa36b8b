#include "receipts/receipt_delete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs/messages.h"
#include "fs/path_parts.h"
#include "fs/path_rules.h"
#include "receipts/sidecar_path.h"

namespace kestrova::receipts {
namespace {

auto delete_failed() { return fail(codes::kPhotoDeleteFailed, messages::kDeleteFailed); }

// unlinkat without AT_REMOVEDIR refuses a folder (EISDIR), so only files and links go.
Status remove_entry(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return delete_failed();
  return {};
}

// Removed only when the name reports metadata with links followed: a dangling link or an
// unreadable entry stays.
Status remove_companion(int folder, const std::string& name) {
  struct stat seen {};
  if (::fstatat(folder, name.c_str(), &seen, 0) != 0) return {};
  return remove_entry(folder, name);
}

}  // namespace

Status delete_invalid_receipt(fs::FsCore& fs, std::string_view path) {
  auto checked = TRY(fs::validate_absolute_path(path));
  if (!has_json_extension(checked)) return fail(codes::kInvalidArgument, messages::kDeleteNeedsSidecar);
  if (!fs.is_allowed(checked)) return fail(codes::kFileNotAllowed, fs::messages::kFileNotAllowed);

  auto parent = path_parent(checked);
  auto name = path_file_name(checked);
  if (!parent || !name) return delete_failed();
  auto folder = fs.open_allowed_directory(*parent);
  if (!folder) {
    // No folder: neither the photo nor the sidecar exists.
    if (folder.error().code == codes::kFileNotFound) return {};
    return delete_failed();
  }
  if (!fs.reject_protected_handle(folder->get())) return delete_failed();

  std::string companion = name->substr(0, name->size() - std::string_view(".json").size());
  if (fs::is_single_name(companion)) {
    TRY(remove_companion(folder->get(), companion));
  }
  return remove_entry(folder->get(), *name);
}

}  // namespace kestrova::receipts
