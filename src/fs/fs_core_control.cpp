// FsCore's control files and the settings file's read and write rules.

#include <string>

#include "core/json_strict.h"
#include "fs/error_mapping.h"
#include "fs/fs_core.h"
#include "fs/messages.h"

namespace kestrova::fs {
namespace {

// Settings are plain JSON: repeated keys are allowed (the later one wins), a byte-order mark is not.
bool is_json_object(std::string_view text) {
  StrictJsonOptions options;
  options.refuse_duplicate_keys = false;
  auto parsed = parse_json_strict(text, options);
  return parsed && parsed->is_object();
}

}  // namespace

// The lock covers just the lookup and the creation; reading and replacing run later on the
// returned pointer, so slow I/O on one file doesn't hold up requests for another. The key is the
// path text exactly as passed.
std::shared_ptr<ControlFile> FsCore::control_file(std::string_view path) {
  std::lock_guard lock(control_mutex_);
  auto& slot = control_files_[std::string(path)];
  // A new path gets an empty pointer from operator[], filled under the same lock, so two threads
  // asking at once share one object.
  if (!slot) slot = std::make_shared<ControlFile>(std::string(path), protected_);
  return slot;
}

Result<std::optional<std::string>> FsCore::read_control_file(std::string_view path) {
  auto bytes = control_file(path)->read_whole();
  if (!bytes) return fail(codes::kConfigReadFailed, messages::kConfigReadFailed);
  // Absent is a success with an empty optional. A file that exists with zero bytes goes on to the
  // object check and fails there.
  if (!*bytes) return std::optional<std::string>();
  if (!is_json_object(**bytes)) return fail(codes::kConfigReadFailed, messages::kConfigFormatUnreadable);
  return std::move(*bytes);
}

Status FsCore::write_control_file(std::string_view path, std::string_view text) {
  // Checked before the file is touched: a text such as [1] is refused and the stored settings stay
  // readable by read_control_file.
  if (!is_json_object(text)) return fail(codes::kInvalidArgument, messages::kConfigNotObject);
  return map_settings_write_outcome(control_file(path)->replace(text));
}

Status map_settings_write_outcome(const ReplaceResult& result) {
  switch (result.outcome) {
    case ReplaceOutcome::Committed:
      return {};
    case ReplaceOutcome::PublishedUnconfirmed:
      return fail(codes::kStorageCommitUncertain, messages::kConfigCommitUncertain);
    case ReplaceOutcome::Failed:
      break;
  }
  // Tested before the general failure, which would otherwise hide a full disk behind its own code.
  if (result.error && is_disk_full(*result.error)) return fail(codes::kDiskFull, messages::kConfigDiskFull);
  std::string text = result.error ? result.error->text : std::string("unknown error");
  return fail(codes::kConfigWriteFailed, std::string(messages::kConfigWriteFailedPrefix) + text);
}

}  // namespace kestrova::fs
