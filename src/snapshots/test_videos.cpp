/*
 * Builds a map of test videos from up to two folders and turns it into JSON rows. The local folder
 * is created first, and failing that ends the call with an error, while a folder that cannot be
 * read merely adds nothing. Entries pass through kind, name and extension checks before they enter
 * the map, whose ordering gives the rows theirs.
 */
#include "snapshots/test_videos.h"

#include "core/text.h"
#include "fs/folder_listing.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "receipts/sidecar_path.h"
#include "snapshots/messages.h"
#include "core/error_codes.h"

namespace kestrova::snapshots {
namespace {

constexpr std::size_t kMaxVideoNameBytes = 255;

// Only `text` is folded, so `lower` must already be in lower case: "MP4" matches "mp4", but never
// the other way round.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_listed_video(std::string_view name) {
  // The limit counts bytes, not characters, so a name of 100 three-byte characters (300 bytes) is
  // left out.
  if (name.empty() || name.size() > kMaxVideoNameBytes || !is_valid_utf8(name)) return false;
  auto extension = receipts::file_extension(name);
  return extension && is_video_extension(*extension);
}

// Adds the videos of one folder; a later folder's entry replaces an earlier one's.
void add_folder_videos(const std::string& folder, TestVideoMap& videos) {
  // Asked without following links, so a link in the folder's place is refused here even if it
  // leads to a directory.
  auto seen = fs::metadata_of_path(folder, /*follow=*/false);
  if (!seen || seen->kind != fs::ObjectKind::Directory) return;
  auto dir = fs::open_directory_nofollow(folder);
  if (!dir) return;
  auto listing = fs::FolderListing::open(dir->get());
  if (!listing) return;
  // The bound counts entries read, not videos found: a video listed after 1000 other files is
  // missed.
  for (std::size_t read = 0; read < kMaxTestVideoEntries; ++read) {
    auto item = listing->next();
    // The end of the listing and a read error both stop here; videos already added stay in the
    // map.
    if (!item || !*item) return;
    const std::string_view name = (*item)->name;
    // Folders and links are skipped by what the listing reports; an unknown kind is asked.
    std::optional<fs::ObjectKind> actual = (*item)->kind;
    if (!actual) {
      auto entry = fs::metadata_at(dir->get(), name);
      if (!entry) continue;
      actual = entry->kind;
    }
    if (*actual == fs::ObjectKind::Directory || *actual == fs::ObjectKind::Symlink) continue;
    if (!is_listed_video(name)) continue;
    videos.insert_or_assign(std::string(name), fs::join_path(folder, name));
  }
}

}  // namespace

bool is_video_extension(std::string_view extension) {
  for (std::string_view known : {"mp4", "mov", "webm", "m4v"}) {
    if (equals_lower(extension, known)) return true;
  }
  return false;
}

Result<TestVideoMap> list_test_videos(const std::optional<std::filesystem::path>& local_data,
                                      const std::optional<std::filesystem::path>& resources) {
  if (!local_data) return fail(codes::kRuntimeUnavailable, messages::kTestVideoFolderUnknown);
  const std::string local = (*local_data / "test_video").string();
  if (!fs::open_or_create_directory_chain(local, /*create=*/true)) {
    return fail(codes::kDirectoryCreateFailed, messages::kTestVideoFolderNotCreated);
  }
  TestVideoMap videos;
  // The order decides who wins: with "a.mp4" in both folders, the local path is assigned last and
  // replaces the resource one.
  if (resources) add_folder_videos((*resources / "test_video").string(), videos);
  add_folder_videos(local, videos);
  return videos;
}

Json test_video_rows(const TestVideoMap& videos) {
  Json rows = Json::array();
  for (const auto& [name, path] : videos) {
    Json row = Json::object();
    row["name"] = name;
    // The folder part of a path was never checked for UTF-8, unlike the listed names. The row's
    // text may therefore differ from the path in the map, which keeps the original bytes.
    row["path"] = replace_invalid_utf8(path);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kestrova::snapshots
