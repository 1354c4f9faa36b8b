#pragma once
// Whether a folder can take one more sidecar, or a longer one, without passing what one scan
// lists: a commit that would create the 10,001st sidecar or take the folder's sidecars past
// the scans' byte budgets is refused then, not the folder at the next start. What a folder
// holds is kept between our own writes and trusted while the folder's fingerprint is the one
// our last write left, so that a commit costs the same in a full folder as in an empty one.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/command_error.h"
#include "fs/fs_core.h"
#include "receipts/metadata_scan_fingerprint.h"
#include "receipts/metadata_scan_limits.h"

namespace kestrova::receipts {

namespace messages {
inline constexpr std::string_view kFolderFull =
    "此資料夾已有 10,000 筆收據，已達上限，無法再新增；請選擇其他儲存資料夾後再儲存";
inline constexpr std::string_view kFolderDataFull =
    "此資料夾的收據資料量已達單一資料夾的上限，無法再儲存；請選擇其他儲存資料夾後再儲存";
}  // namespace messages

// One sidecar as the scans count it: its text, and its entry's JSON as the listing sends it.
struct SidecarShare {
  std::uint64_t contentBytes = 0;
  std::uint64_t entryBytes = 0;
};

// Text that is not well-formed UTF-8 fails every scan of its folder whatever its size; it is
// counted as if it were escaped plainly.
SidecarShare sidecar_share(std::string_view path, std::string_view content);

// What one receipt folder holds, counted as the scans and the listing count it.
struct FolderContents {
  std::uint64_t entries = 0;  // every name, sidecar or not
  std::uint64_t sidecars = 0;
  std::uint64_t contentBytes = 0;
  std::uint64_t entryBytes = 0;  // the entries alone, without the listing's brackets and commas

  // The same folder once `replaced` (none for a new sidecar) has become `written`.
  FolderContents with_sidecar(const std::optional<SidecarShare>& replaced, const SidecarShare& written) const;
};

// RECEIPT_LIMIT_REACHED when a commit would take the folder from `before` to `after` past a
// limit: a new sidecar in a folder that holds `maxSidecars` of them or `maxDirectoryEntries`
// names, or more bytes than the budgets allow. A commit that adds no bytes is never refused
// for them, so a folder already past a budget can still be mended.
Status check_room(const FolderContents& before, const FolderContents& after, const ScanLimits& limits);

// Every held folder's contents, kept between our own writes. The caller holds the capture
// lock, under which every write of ours to a receipt folder runs. Each of those writes renames
// a name into the folder, which moves its fingerprint: one whose outcome is not known is
// counted again by the next commit.
class FolderRooms {
 public:
  // The contents of the held folder `folder_path`: the kept ones while the folder's fingerprint
  // is the one recorded with them, else one listing that reads every sidecar (a sidecar that
  // cannot be read counts no bytes: the scans refuse its folder anyway). A folder that cannot
  // be listed is STORAGE_UNAVAILABLE.
  Result<FolderContents> contents(fs::FsCore& fs, int folder, std::string_view folder_path);
  // After our own write, which took the folder to `after` from contents just checked: kept
  // with the folder's fingerprint of now. A folder whose times cannot be read is not kept.
  void record(int folder, const FolderContents& after);
  // After our own write of one file that is not a sidecar, named `name` (`added` when the name
  // is new), when the folder's fingerprint before it was `before`: the kept contents follow,
  // or are dropped when they did not match `before` or the name is a sidecar's.
  void record_name(int folder, const std::optional<FileFingerprint>& before, std::string_view name, bool added);

 private:
  struct Kept {
    FileFingerprint fingerprint;
    FolderContents contents;
  };
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // device, file number
  void keep_locked(const FileFingerprint& fingerprint, const FolderContents& contents);

  // Bounds what a long session keeps: far more folders than one ever writes to.
  static constexpr std::size_t kMaxFolders = 64;

  std::mutex mutex_;
  std::map<Key, Kept> kept_;
};

// The fingerprint of the folder, none when it cannot be read.
std::optional<FileFingerprint> folder_fingerprint(int folder);

}  // namespace kestrova::receipts
