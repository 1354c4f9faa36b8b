#include "log/session_files.h"

#include <fcntl.h>

#include <charconv>
#include <cstdio>

#include "core/text.h"
#include "log/file_lock.h"
#include "log/json_text.h"

#ifndef KESTROVA_VERSION
#define KESTROVA_VERSION "0.0.0"
#endif

namespace kestrova::log {
namespace {

// The build may name its source revision; anything but 12 lower-case hex digits is ignored.
constexpr std::string_view build_revision() {
#ifdef KESTROVA_BUILD_REVISION
  constexpr std::string_view given = KESTROVA_BUILD_REVISION;
  bool ok = given.size() == 12;
  for (char c : given) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (ok) return given;
#endif
  return "000000000000";
}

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

// Opens `name` and tries `mode` without waiting: true when another open file holds a
// conflicting lock. A lock obtained is released at once.
bool lock_held_elsewhere(int dir_fd, const std::string& name, int open_flags, LockMode mode) {
  auto fd = open_in(dir_fd, name, open_flags);
  if (!fd) return false;
  std::error_code attempt = try_lock_file(fd->get(), mode);
  if (!attempt) {
    release_file_lock(fd->get());
    return false;
  }
  return is_lock_conflict(attempt);
}

template <class Probe>
bool with_directory(const std::filesystem::path& directory, Probe probe) {
  auto dir = open_directory(directory.string());
  return dir && probe(dir->get());
}

}  // namespace

std::string make_session_id(std::uint64_t started_ms, std::uint32_t pid, const std::array<std::uint8_t, 8>& random) {
  char head[48];
  std::snprintf(head, sizeof head, "%013llu-%010u-", static_cast<unsigned long long>(started_ms), pid);
  return head + hex_string(random);
}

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

std::optional<std::uint64_t> parse_part_number(std::string_view prefix, std::string_view name) noexcept {
  if (name.size() < prefix.size() + kPartSuffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(kPartSuffix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - kPartSuffix.size());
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
  append_json_number(out, limits.retentionSeconds / 86400);
  out += '}';
  return out;
}

IoResult<SessionLockGuard> write_session_meta(int dir_fd, std::string_view session_id, std::uint64_t started_ms,
                                              const LogLimits& limits) {
  auto lock = open_in(dir_fd, lock_file_name(session_id), O_RDWR | O_CREAT);
  if (!lock) return std::unexpected(lock.error());
  if (std::error_code attempt = try_lock_file(lock->get(), LockMode::Exclusive)) {
    if (is_lock_conflict(attempt)) {
      return std::unexpected(io_error(std::errc::operation_would_block, "session lock held elsewhere"));
    }
    return std::unexpected(LogIoError{attempt, "lock session"});
  }
  auto meta = open_in(dir_fd, meta_file_name(session_id), O_WRONLY | O_CREAT | O_TRUNC);
  if (!meta) return std::unexpected(meta.error());
  if (auto written = write_all(meta->get(), serialize_session_meta(session_id, started_ms, limits)); !written) {
    return std::unexpected(written.error());
  }
  return SessionLockGuard(std::move(*lock));
}

bool detailed_lock_held(int dir_fd) {
  return lock_held_elsewhere(dir_fd, std::string(kVerboseLockName), O_RDWR, LockMode::Exclusive);
}

bool detailed_lock_held(const std::filesystem::path& directory) {
  return with_directory(directory, [](int fd) { return detailed_lock_held(fd); });
}

bool session_is_running(int dir_fd, std::string_view session_id) {
  return lock_held_elsewhere(dir_fd, lock_file_name(session_id), O_RDONLY, LockMode::Shared);
}

}  // namespace kestrova::log
