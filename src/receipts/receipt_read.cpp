/*
 * Resolves the path with the sidecar checks, opens the file and reads it whole through the bounded
 * reader that commits use too.
 */
#include "receipts/receipt_read.h"

#include "receipts/sidecar_path.h"
#include "receipts/sidecar_read.h"

namespace kestrova::receipts {

Result<std::optional<std::string>> read_receipt_metadata(fs::FsCore& fs, std::string_view path) {
  auto checked = TRY(check_receipt_sidecar_path(fs, path));
  auto file = fs.open_allowed_file(checked);
  if (!file) {
    // Only a missing file gives the empty answer; other open failures stay errors.
    if (file.error().code == codes::kFileNotFound) return std::optional<std::string>();
    return std::unexpected(file.error());
  }
  auto text = TRY(read_receipt_data_bounded(std::move(*file)));
  return std::optional<std::string>(std::move(text));
}

}  // namespace kestrova::receipts
