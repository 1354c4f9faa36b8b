/*
 * Creates or opens the lock file of an application folder and hands out exclusive locks on it.
 * NativeLockDirectory::open fixes the reference handles for the folder and the file, and each lock
 * attempt opens its own handle and compares it with them through verify. The check runs again once
 * the lock is taken, because the file could have been replaced in between. Failures found here are
 * reported as one storage-unavailable error.
 */
#include "fs/native_lock.h"

#include <thread>

#include "fs/handle_open.h"
#include "fs/messages.h"
#include "fs/metadata.h"
#include "fs/ofd_lock.h"

namespace kestrova::fs {
namespace {

auto unavailable() { return fail(codes::kStorageUnavailable, messages::kNativeLockUnavailable); }

}  // namespace

NativeLockGuard::~NativeLockGuard() {
  if (fd_) (void)OfdLock::unlock(fd_.get());  // closing releases it as well
}

IoResult<UniqueFd> open_lock_file(int dir, std::string_view name, bool create_new) {
  auto opened = TRY(open_regular_at(dir, name, O_RDWR, create_new));
  // This also refuses a count of 0, which belongs to a file whose name has already been removed.
  if (opened.metadata.links != 1) return invalid_input("lock file has more than one link");
  return std::move(opened.fd);
}

IoResult<bool> same_file_handle(int a, int b) {
  auto ma = TRY(metadata_of(a));
  auto mb = TRY(metadata_of(b));
  return ma.key == mb.key && ma.links == 1 && mb.links == 1;
}

Result<UniqueFd> native_lock_open_error(IoResult<UniqueFd> reopened) {
  if (!reopened) return unavailable();
  return std::move(*reopened);
}

Result<std::shared_ptr<NativeLockDirectory>> NativeLockDirectory::open(FsCore& fs, std::string_view folder) {
  TRY(fs.protect_directory(folder));
  auto chain = open_or_create_directory_chain(folder, true);
  if (!chain) return unavailable();
  // The folder may not have existed at the first call, so protection is asked for again now that
  // the chain has been opened or created.
  TRY(fs.protect_directory(folder));
  auto table = TRY(fs.protected_guard());

  // Creation is tried first and an existing file is opened only after AlreadyExists, so two
  // processes starting together both end up with the same file. Any other error leaves opened as
  // unavailable.
  auto created = open_lock_file(chain->handle.get(), kLockFileName, true);
  Result<UniqueFd> opened = unavailable();
  if (created) {
    opened = std::move(*created);
  } else if (created.error().is(IoErrorKind::AlreadyExists)) {
    opened = native_lock_open_error(open_lock_file(chain->handle.get(), kLockFileName, false));
  }
  auto lock_file = TRY(std::move(opened));
  if (!check_regular_single_link_file(std::move(table), lock_file.get())) return unavailable();

  std::shared_ptr<NativeLockDirectory> directory(
      new NativeLockDirectory(std::move(chain->canonical), std::move(chain->handle), std::move(lock_file)));
  TRY(directory->verify(directory->lock_file_.get()));
  return directory;
}

// Ties together path, folder, name and handle: the path must still lead to the held folder, the
// name in it to the given file, and that file must be the reference one. Without this, two
// processes could each lock a different file and both believe they hold the lock.
Status NativeLockDirectory::verify(int lock_file) const {
  if (!path_matches_handle(path_, folder_.get())) return unavailable();
  auto fresh = open_regular_file_at(folder_.get(), kLockFileName);
  if (!fresh) return unavailable();
  auto same_as_fresh = same_file_handle(lock_file, fresh->get());
  if (!same_as_fresh || !*same_as_fresh) return unavailable();
  auto same_as_own = same_file_handle(lock_file, lock_file_.get());
  if (!same_as_own || !*same_as_own) return unavailable();
  return {};
}

Result<UniqueFd> NativeLockDirectory::open_verified_handle() const {
  auto handle = open_lock_file(folder_.get(), kLockFileName, false);
  if (!handle) return unavailable();
  TRY(verify(handle->get()));
  return std::move(*handle);
}

Result<NativeLockGuard> NativeLockDirectory::lock() const {
  // The deadline is set before the file is opened, so that time counts towards the wait.
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  auto handle = TRY(open_verified_handle());
  while (true) {
    auto taken = OfdLock::try_lock_exclusive(handle.get());
    if (!taken) return unavailable();
    if (*taken) break;
    // Tested after the attempt, so at least one try is made even when opening used up the whole
    // wait.
    if (std::chrono::steady_clock::now() >= deadline) return unavailable();
    std::this_thread::sleep_for(kLockRetryInterval);
  }
  // Closing the handle on failure releases the lock.
  TRY(verify(handle.get()));
  return NativeLockGuard(std::move(handle));
}

Result<std::optional<NativeLockGuard>> NativeLockDirectory::try_lock() const {
  // A new open brings its own open file description, so the attempt also conflicts with a lock
  // held elsewhere in this process.
  auto handle = TRY(open_verified_handle());
  auto taken = OfdLock::try_lock_exclusive(handle.get());
  if (!taken) return unavailable();
  // An empty optional is a success value, which keeps a busy lock apart from a failure.
  if (!*taken) return std::optional<NativeLockGuard>();
  TRY(verify(handle.get()));
  return std::optional<NativeLockGuard>(NativeLockGuard(std::move(handle)));
}

}  // namespace kestrova::fs
