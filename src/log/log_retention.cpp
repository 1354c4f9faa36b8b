/*
 * Trims the log folder in three steps that must run in this order. The age step deletes outdated
 * parts and returns the survivors, the size step deletes from those until they fit the budget, and
 * the orphan step removes the sidecar files of sessions left without parts. Each step takes its
 * own listing of the folder, so it sees what the earlier ones removed.
 */
#include "log/log_retention.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "fs/folder_listing.h"

namespace kestrova::log {
namespace {

constexpr std::uint64_t kDayMs = 86400000;
constexpr std::uint64_t kMarginBytes = 1024;

// Stops at 0 where an unsigned subtraction would wrap to a huge value and turn a spent budget into
// an unlimited one.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool is_plain(const LogFolderEntry& e) { return !e.is_directory && !e.is_link; }

fs::IoStatus remove_entry(int dir_fd, const std::string& name) {
  // Already gone (another process's retention got there first) counts as deleted.
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return fs::errno_failure(errno);
  return {};
}

// The session id a meta or lock file name belongs to, or none.
std::optional<std::string_view> sidecar_session_id(std::string_view name) {
  if (!name.starts_with(kSessionPrefix)) return std::nullopt;
  // The prefix takes 8 bytes and ".meta.json" 10, so from 18 on they cannot overlap and the
  // subtraction cannot wrap. At exactly 18 the id is empty, which is why orphan_step checks the id
  // text as well.
  if (name.size() >= 18 && name.ends_with(kMetaSuffix)) {
    return name.substr(kSessionPrefix.size(), name.size() - kSessionPrefix.size() - kMetaSuffix.size());
  }
  if (name.size() >= 20 && name.ends_with(kLockSuffix)) {
    return name.substr(kSessionPrefix.size(), name.size() - kSessionPrefix.size() - kLockSuffix.size());
  }
  return std::nullopt;
}

fs::IoResult<std::vector<LogFolderEntry>> age_step(int dir_fd, std::uint64_t now_ms, const LogLimits& limits,
                                               const std::optional<std::string>& current_part) {
  auto listing = TRY(list_log_folder(dir_fd));
  const std::uint64_t today = now_ms / kDayMs;
  // Works in whole UTC days and counts today as one of them: with 604800 seconds (7 days) and
  // today = 20000 the cutoff is 19994, so today and the six days before it stay. A retention of 0
  // still keeps today's parts.
  const std::uint64_t cutoff = saturating_sub(today, saturating_sub(limits.retentionSeconds / 86400, 1));
  std::vector<LogFolderEntry> candidates;
  for (auto& entry : listing) {
    if (!is_session_part_name(entry.name) || !is_plain(entry)) continue;
    if (current_part && entry.name == *current_part) continue;
    // Times before 1970 count as day 0, since a negative value would convert to a huge day and
    // look new.
    std::uint64_t day = entry.modified_seconds < 0 ? 0 : static_cast<std::uint64_t>(entry.modified_seconds) / 86400;
    if (day >= cutoff) {
      candidates.push_back(std::move(entry));
    } else {
      TRY(remove_entry(dir_fd, entry.name));
    }
  }
  return candidates;
}

fs::IoStatus size_step(int dir_fd, const LogLimits& limits, std::vector<LogFolderEntry> candidates) {
  // Parts go in name order, not by modification time.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::uint64_t total = 0;
  for (const auto& c : candidates) total += c.size;
  auto listing = TRY(list_log_folder(dir_fd));
  // Sets aside one full-size file for the current part, which is not among the candidates. With
  // limits of 10000 and 2000 bytes and 500 bytes of meta files, 6476 remain after the margin;
  // three parts of 3000 bytes then lose one, as 6000 fits.
  std::uint64_t budget = saturating_sub(limits.maxTotalBytes, limits.maxFileBytes);
  budget = saturating_sub(budget, sum_session_meta_files(listing));
  budget = saturating_sub(budget, kMarginBytes);
  for (const auto& c : candidates) {
    if (total <= budget) break;
    TRY(remove_entry(dir_fd, c.name));
    total = saturating_sub(total, c.size);
  }
  return {};
}

fs::IoStatus orphan_step(int dir_fd) {
  auto listing = TRY(list_log_folder(dir_fd));
  // The views point into the names held by `listing`, which must stay unchanged while the set is
  // in use.
  std::unordered_set<std::string_view> with_parts;
  for (const auto& e : listing) {
    if (!is_session_part_name(e.name)) continue;
    std::string_view name = e.name;
    // The id lies between the prefix and the last hyphen: "session-abc-3.jsonl" gives "abc".
    with_parts.insert(name.substr(kSessionPrefix.size(), name.rfind('-') - kSessionPrefix.size()));
  }
  for (const auto& e : listing) {
    auto id = sidecar_session_id(e.name);
    if (!id || !is_plain(e) || !is_session_id_text(*id) || with_parts.contains(*id)) continue;
    // A running session may not have written a part yet, so its meta and lock files stay.
    if (session_is_running(dir_fd, *id)) continue;
    TRY(remove_entry(dir_fd, e.name));
  }
  return {};
}

}  // namespace

fs::IoResult<std::vector<LogFolderEntry>> list_log_folder(int dir_fd) {
  auto listing = TRY(fs::FolderListing::open(dir_fd));
  std::vector<LogFolderEntry> entries;
  while (true) {
    auto item = TRY(listing.next());
    if (!item) return entries;
    const std::string name((item)->name);
    // AT_SYMLINK_NOFOLLOW describes a link itself and not its target, which lets is_plain() keep
    // links out of the deletions.
    struct stat st {};
    // An entry that vanished since it was listed is left out.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({name, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec)});
  }
}

std::uint64_t sum_session_meta_files(const std::vector<LogFolderEntry>& listing) {
  std::uint64_t sum = 0;
  for (const auto& e : listing) {
    if (e.name.starts_with(kSessionPrefix) && e.name.ends_with(kMetaSuffix)) sum += e.size;
  }
  return sum;
}

fs::IoStatus enforce_log_retention(int dir_fd, std::uint64_t now_ms, const LogLimits& limits,
                                   const std::optional<std::string>& current_part) {
  auto candidates = TRY(age_step(dir_fd, now_ms, limits, current_part));
  TRY(size_step(dir_fd, limits, std::move(candidates)));
  return orphan_step(dir_fd);
}

}  // namespace kestrova::log
