// Lock folders and OFD locks: exclusion between handles of one process, between processes,
// against classic fcntl locks of other programs, and re-verification of folder and file.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>

#include "fs/fs_test_helpers.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/native_lock.h"
#include "fs/ofd_lock.h"
#include "support/temp_dir.h"

namespace kestrova::fs {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;
using Clock = std::chrono::steady_clock;

// A bad lock file, a timeout and a replaced folder are compared with this whole value; a poisoned
// table is told apart by another code.
const CommandError kUnavailable("STORAGE_UNAVAILABLE", "原生資料鎖無法安全使用，請稍後重試");

class NativeLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(tmp / "app");
    ASSERT_TRUE(fs->protect_directory(at("app")));
  }
  std::string at(const std::string& relative) const { return base + "/" + relative; }
  // A failed open is recorded as a test failure and yields null, so a test has to stop on null
  // before using the result.
  std::shared_ptr<NativeLockDirectory> open_locks(const std::string& relative = "app/native-locks") {
    auto opened = NativeLockDirectory::open(*fs, at(relative));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return opened ? *opened : nullptr;
  }

  TempDir tmp;
  std::string base = *canonical_path(tmp.path().string());
  std::shared_ptr<FsCore> fs = FsCore::create();
};

// A process that holds a lock until it is killed; started once the lock is held.
class LockHolder {
 public:
  // The child opens the path itself because an OFD lock belongs to the open file description: a
  // descriptor inherited through fork would share the parent's and exclude nobody. The lock file
  // must already exist, since this open does not create it.
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      auto taken = OfdLock::try_lock_exclusive(fd);
      char byte = taken && *taken ? 'y' : 'n';
      (void)::write(ready[1], &byte, 1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // This waits for the child's verdict. If fork failed, the write end is already closed, the
    // read returns 0 and held_ stays false.
    held_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    // The check matters because kill with -1 signals every process it may reach. Waiting after
    // SIGKILL ensures that the child's descriptors, and with them its lock, are gone when the
    // destructor returns.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST_F(NativeLocks, OpenCreatesAProtectedEmptyLockFile) {
  auto locks = open_locks();
  ASSERT_TRUE(locks);
  EXPECT_EQ(locks->path(), at("app/native-locks"));
  EXPECT_TRUE(stdfs::is_regular_file(tmp / "app/native-locks/metadata.lock"));
  EXPECT_EQ(stdfs::file_size(tmp / "app/native-locks/metadata.lock"), 0u);
  UniqueFd file(::open(at("app/native-locks/metadata.lock").c_str(), O_RDONLY | O_CLOEXEC));
  // contains_handle answers true for an object that may be used and false for a protected one, so
  // false shows that opening the lock folder also registered it with the table.
  EXPECT_FALSE(fs->protected_table()->contains_handle(file.get()));
  auto folder = open_directory_nofollow(at("app/native-locks"));
  EXPECT_FALSE(fs->protected_table()->contains_handle(folder->get()));
}

TEST_F(NativeLocks, OpenReusesAnExistingLockFile) {
  write_file(tmp / "app/native-locks/metadata.lock", "");
  auto before = metadata_of_path(at("app/native-locks/metadata.lock"), false);
  ASSERT_TRUE(open_locks());
  auto after = metadata_of_path(at("app/native-locks/metadata.lock"), false);
  // A recreated file would have another key, and a process still holding the old one would then
  // lock a different object from its peers.
  EXPECT_EQ(before->key, after->key);
}

TEST_F(NativeLocks, OpenRefusesALockFileThatIsNotAPlainFile) {
  struct Case {
    const char* folder;
    std::function<void(const stdfs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"two-links",
       [](const stdfs::path& p) {
         write_file(p, "");
         stdfs::create_hard_link(p, p.parent_path() / "other");
       }},
      {"link",
       [&](const stdfs::path& p) {
         write_file(tmp / "elsewhere", "");
         stdfs::create_directories(p.parent_path());
         stdfs::create_symlink(tmp / "elsewhere", p);
       }},
      {"folder", [](const stdfs::path& p) { stdfs::create_directories(p); }},
      {"pipe",
       [](const stdfs::path& p) {
         stdfs::create_directories(p.parent_path());
         testing::make_fifo(p);
       }},
  };
  for (const auto& c : cases) {
    c.make(tmp / c.folder / "metadata.lock");
    // The child and its ten-second limit keep an open that blocks on the pipe from hanging the
    // suite. Whatever a refusal changes in fs stays in the child, so the next case starts from
    // unchanged state.
    auto outcome = testing::run_in_child(
        [&] {
          auto opened = NativeLockDirectory::open(*fs, at(c.folder));
          return !opened && opened.error() == kUnavailable ? 0 : 1;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(outcome.exited) << c.folder << " signal " << outcome.signal;
    EXPECT_EQ(outcome.code, 0) << c.folder;
  }
}

TEST_F(NativeLocks, TwoHandlesInOneProcessExcludeEachOther) {
  auto locks = open_locks();
  ASSERT_TRUE(locks);
  auto first = locks->lock();
  ASSERT_TRUE(first);
  // try_lock has three results: an error, success with an empty value while another handle holds
  // the lock, and success with a guard. This is the second one.
  auto second = locks->try_lock();
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "a held lock answers none at once";
  {
    // Ownership moves into the block and ends at its closing brace. If the moved-from guard still
    // held the lock, the third attempt would come back empty.
    NativeLockGuard dropped = std::move(*first);
  }
  auto third = locks->try_lock();
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

TEST_F(NativeLocks, AWaiterGetsTheLockOnceItIsReleased) {
  auto locks = open_locks();
  auto held = std::make_shared<NativeLockGuard>(std::move(*locks->lock()));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.reset();
  });
  // The lock is normally still held when this call begins, so it has to keep trying; 100 ms is
  // well inside the four seconds it is prepared to wait.
  auto waited = locks->lock();
  releaser.join();
  EXPECT_TRUE(waited);
}

TEST_F(NativeLocks, AHolderInAnotherProcessMakesTheWaiterGiveUpAfterFourSeconds) {
  auto locks = open_locks();
  LockHolder holder(at("app/native-locks/metadata.lock"));
  ASSERT_TRUE(holder.held());
  auto start = Clock::now();
  auto result = locks->lock();
  auto waited = Clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kUnavailable);
  EXPECT_GE(waited, std::chrono::milliseconds(4000));
}

TEST_F(NativeLocks, AClassicFcntlLockOfAnotherProgramIsSeen) {
  auto locks = open_locks();
  // Both pipes are close-on-exec, and dup2 clears that flag on the copies at 0 and 1. The program
  // therefore keeps no write end of its own stdin pipe, and closing the parent's end gives it end
  // of file.
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  const std::string path = at("app/native-locks/metadata.lock");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    const char* script =
        "import fcntl, sys\n"
        "f = open(sys.argv[1], 'r+')\n"
        "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
        "print('locked', flush=True)\n"
        "sys.stdin.read()\n";
    ::execlp("python3", "python3", "-c", script, path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  char buffer[16] = {};
  ssize_t n = ::read(from_child[0], buffer, sizeof buffer - 1);
  // Without python3 the child exits with 127 and the read returns 0. The pipe is closed before
  // waiting so that a script still reading stdin can finish; the other order could wait forever.
  if (n <= 0 || std::string(buffer).rfind("locked", 0) != 0) {
    ::close(to_child[1]);
    ::waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "python3 is not available to hold a lock";
  }
  auto tried = locks->try_lock();
  ASSERT_TRUE(tried);
  EXPECT_FALSE(*tried);
  UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(*OfdLock::try_lock_shared(reader.get()));

  ::close(to_child[1]);  // the program ends, and with it its lock
  ::waitpid(pid, nullptr, 0);
  ::close(from_child[0]);
  auto after = locks->try_lock();
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after);
}

TEST_F(NativeLocks, AReplacedLockFileOrFolderStopsLocking) {
  auto file_case = open_locks("app/file-case");
  auto folder_case = open_locks("app/folder-case");
  ASSERT_TRUE(file_case && folder_case);

  write_file(tmp / "app/file-case/new", "");
  // The name now leads to a new inode, while file_case was opened on the old one. Locks on the two
  // would not exclude each other.
  stdfs::rename(tmp / "app/file-case/new", tmp / "app/file-case/metadata.lock");
  stdfs::rename(tmp / "app/folder-case", tmp / "app/folder-case.moved");
  stdfs::create_directories(tmp / "app/folder-case");
  write_file(tmp / "app/folder-case/metadata.lock", "");

  for (const auto& locks : {file_case, folder_case}) {
    auto locked = locks->lock();
    ASSERT_FALSE(locked) << locks->path();
    EXPECT_EQ(locked.error(), kUnavailable);
    // An error is required here, not the empty value that means the lock is held elsewhere.
    auto tried = locks->try_lock();
    ASSERT_FALSE(tried) << locks->path();
    EXPECT_EQ(tried.error(), kUnavailable);
  }
}

TEST_F(NativeLocks, APoisonedTableRefusesNewLockFolders) {
  stdfs::rename(tmp / "app", tmp / "app.moved");
  stdfs::create_directories(tmp / "app");
  // The guard notices that app is no longer the object registered in SetUp; after that even an
  // unrelated folder is refused.
  ASSERT_FALSE(fs->protected_guard());
  auto opened = NativeLockDirectory::open(*fs, at("elsewhere/locks"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "DIRECTORY_NOT_ALLOWED");
}

TEST_F(NativeLocks, LockHandlesAreClosedOnExec) {
  auto locks = open_locks();
  auto guard = locks->lock();
  ASSERT_TRUE(guard);
  int flags = ::fcntl(guard->fd(), F_GETFD);
  ASSERT_GE(flags, 0);
  // Without the flag a program started under the lock would inherit the open file description and
  // keep the lock alive after the guard had closed its own descriptor.
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(OfdLock, SharedAndExclusiveBetweenDescriptorsOfOneProcess) {
  TempDir tmp;
  write_file(tmp / "lock", "");
  // Separate opens give separate lock owners; descriptors made with dup would share one lock and
  // could not conflict.
  auto open_rw = [&] { return UniqueFd(::open((tmp / "lock").c_str(), O_RDWR | O_CLOEXEC)); };
  UniqueFd a = open_rw(), b = open_rw(), c = open_rw();

  EXPECT_TRUE(*OfdLock::try_lock_shared(a.get()));
  EXPECT_TRUE(*OfdLock::try_lock_shared(b.get()));
  EXPECT_FALSE(*OfdLock::try_lock_exclusive(c.get()));
  ASSERT_TRUE(OfdLock::unlock(a.get()));
  b.reset();  // closing releases as well
  EXPECT_TRUE(*OfdLock::try_lock_exclusive(c.get()));
  UniqueFd d = open_rw();
  EXPECT_FALSE(*OfdLock::try_lock_shared(d.get()));
  // Closing another descriptor of the same file does not drop the lock (unlike classic locks).
  open_rw().reset();
  EXPECT_FALSE(*OfdLock::try_lock_exclusive(d.get()));
}

}  // namespace
}  // namespace kestrova::fs
