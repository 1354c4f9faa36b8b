#pragma once
// Atomic replacement: no file is ever written in place. The bytes go to a new temporary
// file beside the target, are flushed, and are published under the target name in one
// step; the outcome says whether the new content is committed, published but not
// confirmed, or not written at all.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fs/io_error.h"
#include "fs/protected_directories.h"
#include "fs/unique_fd.h"

namespace kestrova::fs {

enum class ReplaceOutcome : int {
  Failed = 0,                // the target name was not changed
  PublishedUnconfirmed = 1,  // published, but a later step failed: the caller reads again
  Committed = 2,             // published, flushed, confirmed
};

struct ReplaceResult {
  ReplaceOutcome outcome;
  std::optional<IoError> error;  // set unless committed
};

// Points between the steps of a replacement, for observing or interrupting it.
enum class ReplaceStep { TempCreated, Written, Flushed, Published, Confirmed, FolderFlushed };
using ReplaceStepHook = std::function<void(ReplaceStep)>;

inline constexpr int kTempNameAttempts = 16;

// ".tmp-" and 32 lower-case hex digits: 16 random bytes read as one little-endian number.
std::string random_temp_name();

// A temporary file beside the target. Dropping it removes its name (errors ignored) and
// closes it. The folder handle is borrowed.
class TempFile {
 public:
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

 private:
  friend IoResult<TempFile> create_temp_file(int dir);
  friend IoResult<TempFile> create_named_temp_file(int dir, std::string_view name);
  friend IoStatus rename_in_dir(TempFile& temp, std::string_view target, bool replace);
  friend IoStatus remove_temp_name(TempFile& temp);
  TempFile(int dir, std::string name, UniqueFd fd) : dir_(dir), name_(std::move(name)), fd_(std::move(fd)) {}

  int dir_;
  std::string name_;
  UniqueFd fd_;
  bool name_present_ = true;
};

// Up to 16 fresh names; a name that exists is retried, any other error returned at once.
IoResult<TempFile> create_temp_file(int dir);
// A temporary file of a name the caller derives (so that a leftover can be found by it); an
// existing name fails with already exists.
IoResult<TempFile> create_named_temp_file(int dir, std::string_view name);
// Publishes the temporary file under the target name: replacing it, or (without `replace`)
// only where nothing of that name exists, which fails with already exists.
IoStatus rename_in_dir(TempFile& temp, std::string_view target, bool replace);
// Removes the temporary name when it is still there (not found counts as done).
IoStatus remove_temp_name(TempFile& temp);

// The target name must be one plain name. Takes no lock: serialising writes to one target
// is the caller's business.
ReplaceResult replace_file_in_dir(int dir, std::string_view name, std::string_view bytes, bool replace,
                                  const ReplaceStepHook& hook = {});
// As above; with a locked protected table, the temporary file is recorded as protected
// right after it is created (which releases the table before any byte is written).
ReplaceResult replace_control_file(int dir, std::string_view name, std::string_view bytes, bool replace,
                                   std::optional<ProtectedDirectories::Locked> table,
                                   const ReplaceStepHook& hook = {});

}  // namespace kestrova::fs
