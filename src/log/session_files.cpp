/*
 * Names, writes and probes the files that describe a log session. The session id, made from start
 * time, process id and random bytes, is the common stem of the part, meta and lock names.
 * write_session_meta takes the session's lock and returns it as a guard; session_is_running later
 * tests that lock from outside, and detailed_lock_held does the same for the verbose lock. The
 * probes answer false when the folder or file cannot be opened.
 */
#include "log/session_files.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "core/text.h"
#include "fs/handle_open.h"
#include "fs/ofd_lock.h"
#include "fs/write_all.h"
#include "log/json_text.h"

#ifndef KESTROVA_VERSION
#define KESTROVA_VERSION "0.0.0"
#endif

namespace kestrova::log {
namespace {

constexpr std::string_view architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

constexpr bool debug_build() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

// Opens `name` and tries the lock without waiting: true when another open file holds a
// conflicting lock. A lock obtained is released at once.
bool lock_held_elsewhere(int dir_fd, std::string_view name, int open_flags, bool exclusive) {
  auto fd = fs::open_file_at(dir_fd, name, open_flags, kLogFileMode);
  if (!fd) return false;
  auto taken = exclusive ? fs::OfdLock::try_lock_exclusive(fd->get()) : fs::OfdLock::try_lock_shared(fd->get());
  // An error while trying the lock counts as not held; only a refused lock gives true.
  if (!taken) return false;
  if (*taken) (void)fs::OfdLock::unlock(fd->get());
  return !*taken;
}

// Opens the folder for the duration of one probe; a folder that cannot be opened gives false.
template <class Probe>
bool with_directory(const std::filesystem::path& directory, Probe probe) {
  auto dir = open_log_folder(directory);
  return dir && probe(dir->get());
}

}  // namespace

// Accepts exactly 12 lowercase hex digits and replaces anything else by zeros, so the result has
// 12 characters in every case. The view points into `given` or at a literal, so `given` must
// outlive it.
std::string_view checked_build_revision(std::string_view given) noexcept {
  bool ok = given.size() == 12;
  for (char c : given) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  return ok ? given : "000000000000";
}

std::string_view build_revision() noexcept {
#ifdef KESTROVA_BUILD_REVISION
  return checked_build_revision(KESTROVA_BUILD_REVISION);
#else
  return checked_build_revision({});
#endif
}

// Zero padding makes ids sort as text by start time. Start 1700000000000 and pid 4321 give
// "1700000000000-0000004321-" followed by 16 hex digits for the 8 random bytes.
std::string make_session_id(std::uint64_t started_ms, std::uint32_t pid, const std::array<std::uint8_t, 8>& random) {
  char head[48];
  std::snprintf(head, sizeof head, "%013llu-%010u-", static_cast<unsigned long long>(started_ms), pid);
  return head + hex_string(random);
}

// Part 7 is written as 000007; numbers above 999999 become longer and are not cut.
std::string part_file_name(std::string_view session_id, std::uint64_t part) {
  char number[24];
  std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(part));
  std::string name(kSessionPrefix);
  name.append(session_id).append("-").append(number).append(kPartSuffix);
  return name;
}

std::string meta_file_name(std::string_view session_id) {
  return std::string(kSessionPrefix).append(session_id).append(kMetaSuffix);
}

std::string lock_file_name(std::string_view session_id) {
  return std::string(kSessionPrefix).append(session_id).append(kLockSuffix);
}

// The permitted characters include neither a slash nor a dot, so an accepted id stays within one
// file name and cannot run into a dotted suffix.
bool is_session_id_text(std::string_view id) noexcept {
  if (id.empty() || id.size() > 95) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

// `prefix` must cover everything before the digits, including the dash: the digits "000007" then
// give 7. A number too large for 64 bits gives no value.
std::optional<std::uint64_t> parse_part_number(std::string_view prefix, std::string_view name) noexcept {
  // Checked first so that prefix and suffix cannot overlap in a short name, which would make the
  // length below wrap around.
  if (name.size() < prefix.size() + kPartSuffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(kPartSuffix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - kPartSuffix.size());
  // One leading plus is accepted, and removed here because std::from_chars does not take it.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string serialize_session_meta(std::string_view session_id, std::uint64_t started_ms, const LogLimits& limits) {
  std::string out = "{\"sessionId\":";
  append_json_string(out, session_id);
  out += ",\"startedAtMs\":";
  append_json_number(out, started_ms);
  out += ",\"version\":";
  append_json_string(out, KESTROVA_VERSION);
  out += ",\"buildRevision\":";
  append_json_string(out, build_revision());
  out += ",\"platform\":\"linux\",\"architecture\":";
  append_json_string(out, architecture());
  out += debug_build() ? ",\"debug\":true" : ",\"debug\":false";
  out += ",\"maxFileBytes\":";
  append_json_number(out, limits.maxFileBytes);
  out += ",\"maxTotalBytes\":";
  append_json_number(out, limits.maxTotalBytes);
  out += ",\"retentionDays\":";
  // Whole days, rounded down: 604800 seconds are written as 7.
  append_json_number(out, limits.retentionSeconds / 86400);
  out += '}';
  return out;
}

fs::IoResult<SessionLockGuard> write_session_meta(int dir_fd, std::string_view session_id, std::uint64_t started_ms,
                                                  const LogLimits& limits) {
  // The lock comes before the meta file because opening the latter truncates it; a session held
  // elsewhere keeps its meta intact. If a later step fails, `lock` closes its descriptor on return
  // and the lock goes with it.
  auto lock = TRY(fs::open_file_at(dir_fd, lock_file_name(session_id), O_RDWR | O_CREAT, kLogFileMode));
  auto taken = TRY(fs::OfdLock::try_lock_exclusive(lock.get()));
  if (!taken) return std::unexpected(fs::IoError{fs::IoErrorKind::Other, EWOULDBLOCK, "session lock held elsewhere"});
  auto meta = TRY(fs::open_file_at(dir_fd, meta_file_name(session_id), O_WRONLY | O_CREAT | O_TRUNC, kLogFileMode));
  TRY(fs::write_all(meta.get(), serialize_session_meta(session_id, started_ms, limits)));
  // The guard takes over the descriptor, so the session counts as running for as long as the guard
  // lives.
  return SessionLockGuard(std::move(lock));
}

// An exclusive attempt is refused by shared and exclusive holders alike, so any holder counts. It
// needs a writable descriptor, hence O_RDWR; without O_CREAT the probe leaves no file behind.
bool detailed_lock_held(int dir_fd) { return lock_held_elsewhere(dir_fd, kVerboseLockName, O_RDWR, true); }

bool detailed_lock_held(const std::filesystem::path& directory) {
  return with_directory(directory, [](int fd) { return detailed_lock_held(fd); });
}

// A shared attempt is refused only by an exclusive lock such as write_session_meta takes, so
// simultaneous probes do not mistake each other for a running session. Reading access is enough
// for it.
bool session_is_running(int dir_fd, std::string_view session_id) {
  return lock_held_elsewhere(dir_fd, lock_file_name(session_id), O_RDONLY, false);
}

bool session_is_running(const std::filesystem::path& directory, std::string_view session_id) {
  return with_directory(directory, [session_id](int fd) { return session_is_running(fd, session_id); });
}

}  // namespace kestrova::log
