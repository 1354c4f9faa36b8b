// Every way of tampering with a protected folder that the file layer must notice, run through
// every reader of the protected table, once as the kernel allows it and once with openat2
// refused by a seccomp filter, so that the component-by-component fallback is held to the
// same table.

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fs/fs_core.h"
#include "fs/fs_test_helpers.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_rules.h"
#include "support/temp_dir.h"

namespace kestrova::fs {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;
using testing::run_in_child;
using testing::SmallTmpfs;

// The numbers also serve as exit codes of the child processes, so they must stay small, distinct
// and different from kNoFilter. Broken means that the scene could not be set up, which fails the
// case.
enum class Outcome { Allowed = 0, Refused = 1, Skipped = 2, Broken = 3 };

// A protected folder home/user/app (registered as `protected_path`) with a protected folder
// inner inside it (registered after it, as the application registers its own subfolders), an
// allowed folder photos and an unrelated folder outside.
struct Scene {
  explicit Scene(bool through_link) {
    write_file(tmp / "home/user/app/state.json", "{}");
    write_file(tmp / "home/user/app/inner/deep.json", "{}");
    write_file(tmp / "photos/r.json", "{}");
    write_file(tmp / "outside/free.json", "{}");
    if (through_link) stdfs::create_directory_symlink(tmp / "home", tmp / "home-link");
    // With through_link the files still live under home, but the table is given a path that runs
    // through home-link. That lets a case change the link without touching the protected folder.
    protected_path = at(through_link ? "home-link/user/app" : "home/user/app");
  }
  std::string at(const std::string& relative) const { return base + "/" + relative; }
  bool set_up() {
    auto noop = [](const std::string&, const DirectoryIdentity&) -> Status { return {}; };
    // The outer folder is registered before the inner one, and both before photos is allowed. The
    // first failure stops the chain and returns false.
    return fs->protect_directory(protected_path) && fs->protect_directory(protected_path + "/inner") &&
           fs->register_allowed_directory(at("photos"), noop);
  }

  TempDir tmp;
  std::unique_ptr<SmallTmpfs> mount;  // declared after tmp: unmounted before tmp is removed
  // The initializer reads tmp, so it has to be declared after it.
  std::string base = *canonical_path(tmp.path().string());
  std::string protected_path;
  std::shared_ptr<FsCore> fs = FsCore::create();
};

struct Tampering {
  const char* name;
  bool through_link;  // registered through a linked ancestor
  // Changes the scene; false when this machine cannot do it (the case is skipped).
  std::function<bool(Scene&)> tamper;
  // One expectation holds for all readers of the table, so a case cannot be refused by one of them
  // and accepted by another.
  bool refused;
  // The two cases that move a protected folder into photos name the moved file here. It then lies
  // below an allowed path, and the refusal has to come from the protection.
  const char* reach = "photos/r.json";  // the file that the allowed-file reader opens
};

// A failed rename throws instead of returning false, so it cannot pass for a case that the machine
// does not support.
void rename_in(const Scene& s, const std::string& from, const std::string& to) { stdfs::rename(s.tmp / from, s.tmp / to); }

// The functions capture nothing and work on the scene they are given, so one table built on first
// use serves any number of fresh scenes.
const std::vector<Tampering>& tamperings() {
  static const std::vector<Tampering> cases = {
      {"untouched", false, [](Scene&) { return true; }, false},
      {"untouched, registered through a linked ancestor", true, [](Scene&) { return true; }, false},
      {"renamed", false, [](Scene& s) { return rename_in(s, "home/user/app", "home/user/app.old"), true; }, true},
      {"replaced by a link", false,
       [](Scene& s) {
         rename_in(s, "home/user/app", "home/user/app.old");
         // The link leads back to the original folder, whose identity is unchanged; what must be
         // noticed is that the path now ends in a link.
         stdfs::create_directory_symlink(s.tmp / "home/user/app.old", s.tmp / "home/user/app");
         return true;
       },
       true},
      {"replaced by another folder", false,
       [](Scene& s) {
         rename_in(s, "home/user/app", "home/user/app.old");
         stdfs::create_directory(s.tmp / "home/user/app");
         return true;
       },
       true},
      {"reached through a linked ancestor", false,
       [](Scene& s) {
         rename_in(s, "home/user", "home/user.real");
         // The protected folder itself is untouched and still reachable by the same text. An
         // ancestor that was a real folder at registration has become a link, and that alone must
         // be refused.
         stdfs::create_directory_symlink(s.tmp / "home/user.real", s.tmp / "home/user");
         return true;
       },
       true},
      {"linked ancestor pointed at a copy", true,
       [](Scene& s) {
         // The copy has the same names and contents but other inodes, so comparing identities
         // exposes it although home-link itself was registered as a link.
         stdfs::copy(s.tmp / "home", s.tmp / "copy", stdfs::copy_options::recursive);
         stdfs::remove(s.tmp / "home-link");
         stdfs::create_directory_symlink(s.tmp / "copy", s.tmp / "home-link");
         return true;
       },
       true},
      {"deleted", false, [](Scene& s) { return stdfs::remove_all(s.tmp / "home/user/app") > 0; }, true},
      {"mounted over", false,
       [](Scene& s) {
         // Where the mount cannot be made, mounted returns false and the case counts as skipped.
         // The mount is kept in the scene so that it lasts until the reader has run.
         s.mount = std::make_unique<SmallTmpfs>(s.tmp / "home/user/app");
         return s.mount->mounted();
       },
       true},
      // The same folder on another mount: the same place by its path, so it stays accepted.
      {"bind-mounted over itself", false,
       [](Scene& s) {
         s.mount = std::make_unique<SmallTmpfs>(s.tmp / "home/user/app", s.tmp / "home/user/app");
         return s.mount->mounted();
       },
       false},
      {"another folder bind-mounted over it", false,
       [](Scene& s) {
         // Here the mount shows the contents of outside, so the path leads to a different object,
         // unlike the bind mount of the folder over itself.
         s.mount = std::make_unique<SmallTmpfs>(s.tmp / "home/user/app", s.tmp / "outside");
         return s.mount->mounted();
       },
       true},
      {"renamed in case", false, [](Scene& s) { return rename_in(s, "home/user/app", "home/user/App"), true; }, true},
      {"moved into an allowed folder", false, [](Scene& s) { return rename_in(s, "home/user/app", "photos/app"), true; },
       true, "photos/app/state.json"},
      {"inner folder renamed", false,
       [](Scene& s) { return rename_in(s, "home/user/app/inner", "home/user/app/inner.old"), true; }, true},
      {"inner folder replaced by a link", true,
       [](Scene& s) {
         rename_in(s, "home/user/app/inner", "home/user/app/inner.old");
         stdfs::create_directory_symlink(s.tmp / "home/user/app/inner.old", s.tmp / "home/user/app/inner");
         return true;
       },
       true},
      {"inner folder replaced by another folder", false,
       [](Scene& s) {
         rename_in(s, "home/user/app/inner", "home/user/app/inner.old");
         stdfs::create_directory(s.tmp / "home/user/app/inner");
         return true;
       },
       true},
      {"inner folder deleted", false, [](Scene& s) { return stdfs::remove_all(s.tmp / "home/user/app/inner") > 0; },
       true},
      {"inner folder mounted over", true,
       [](Scene& s) {
         s.mount = std::make_unique<SmallTmpfs>(s.tmp / "home/user/app/inner");
         return s.mount->mounted();
       },
       true},
      {"inner folder bind-mounted over itself", false,
       [](Scene& s) {
         s.mount = std::make_unique<SmallTmpfs>(s.tmp / "home/user/app/inner", s.tmp / "home/user/app/inner");
         return s.mount->mounted();
       },
       false},
      {"inner folder renamed in case", false,
       [](Scene& s) { return rename_in(s, "home/user/app/inner", "home/user/app/Inner"), true; }, true},
      {"inner folder moved into an allowed folder", false,
       [](Scene& s) { return rename_in(s, "home/user/app/inner", "photos/inner"), true; }, true,
       "photos/inner/deep.json"},
  };
  return cases;
}

struct Reader {
  const char* name;
  // True when the reader refused.
  std::function<bool(Scene&, const Tampering&)> refuses;
};

UniqueFd open_plain(const std::string& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// Apart from the allowed-file reader, the readers are asked about the table itself or about things
// in outside, which is not protected. A refusal there can come only from verifying the registered
// folders, and the untouched cases show that it does not happen without tampering.
const std::vector<Reader>& readers() {
  static const std::vector<Reader> list = {
      {"lock_verified", [](Scene& s, const Tampering&) { return !s.fs->protected_table()->lock_verified(); }},
      {"check_file",
       [](Scene& s, const Tampering&) {
         UniqueFd file = open_plain(s.at("outside/free.json"));
         return !s.fs->protected_table()->check_file(file.get());
       }},
      {"contains_handle",
       [](Scene& s, const Tampering&) {
         UniqueFd folder = open_plain(s.at("outside"));
         return !s.fs->protected_table()->contains_handle(folder.get());
       }},
      {"check_folder",
       [](Scene& s, const Tampering&) {
         UniqueFd folder = open_plain(s.at("outside"));
         return !s.fs->check_folder(folder.get());
       }},
      {"path_allowed",
       [](Scene& s, const Tampering&) {
         const std::string path = s.at("outside/free.json");
         auto normalized = normalize_path_allowing_missing(path);
         // A path that cannot be normalized counts as refused, since no answer from the table
         // could allow it.
         return !normalized || !s.fs->protected_table()->path_allowed(path, *normalized);
       }},
      {"open_allowed_file", [](Scene& s, const Tampering& t) { return !s.fs->open_allowed_file(s.at(t.reach)); }},
  };
  return list;
}

// A new scene is built for each pair because one reader may poison the table, and the next would
// then refuse for that reason alone. Registration must precede the tampering, or the table would
// bind to the changed folders.
Outcome run_case(const Tampering& t, const Reader& r) {
  Scene scene(t.through_link);
  if (!scene.set_up()) return Outcome::Broken;
  if (!t.tamper(scene)) return Outcome::Skipped;
  return r.refuses(scene, t) ? Outcome::Refused : Outcome::Allowed;
}

// Makes every later openat2 of this process fail with ENOSYS, as on a kernel without it.
bool refuse_openat2() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  // The filter first compares the architecture, because call numbers differ between them: a match
  // jumps over the first ALLOW, anything else is let through. Then the call number is loaded;
  // openat2 falls through to the ENOSYS result, and other calls jump over it to the last ALLOW.
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(code)), code};
  // An unprivileged process may install a filter only after setting this flag, so the order
  // matters. Neither step can be undone, which is why the function has to run in a child process.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return false;
  // The probe is a valid request that would normally return a descriptor, so ENOSYS confirms that
  // the fallback will be used.
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  return ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) < 0 && errno == ENOSYS;
}

// This lies outside the values 0 to 3 of Outcome, so an exit code tells a missing filter from a
// result.
constexpr int kNoFilter = 10;

void expect_table(const std::function<Outcome(const Tampering&, const Reader&)>& run) {
  // A case that cannot run is skipped once per reader; the set reduces that to one printed line
  // per case.
  std::set<std::string> skipped;
  for (const auto& t : tamperings()) {
    for (const auto& r : readers()) {
      const Outcome outcome = run(t, r);
      if (outcome == Outcome::Skipped) {
        skipped.insert(t.name);
        continue;
      }
      // Broken equals neither expected value, so a scene that could not be set up is reported as a
      // failure and not passed over.
      EXPECT_EQ(outcome, t.refused ? Outcome::Refused : Outcome::Allowed) << t.name << " / " << r.name;
    }
  }
  for (const auto& name : skipped) std::printf("skipped here: %s\n", name.c_str());
}

TEST(ProtectedTampering, EveryTamperingIsRefusedByEveryReader) {
  expect_table([](const Tampering& t, const Reader& r) { return run_case(t, r); });
}

TEST(ProtectedTampering, TheSameWhenTheKernelRefusesOpenat2) {
  bool filtered = true;
  expect_table([&](const Tampering& t, const Reader& r) {
    // The filter is installed before run_case builds the scene, so registration as well as reading
    // goes through the fallback. It ends with the child, and the next pair starts without it.
    auto child = run_in_child([&] { return refuse_openat2() ? static_cast<int>(run_case(t, r)) : kNoFilter; });
    if (child.exited && child.code == kNoFilter) filtered = false;
    return child.exited && child.code != kNoFilter ? static_cast<Outcome>(child.code) : Outcome::Skipped;
  });
  // The skip is raised after the whole table has run, so mismatches found in children that did
  // install the filter are still reported.
  if (!filtered) GTEST_SKIP() << "a seccomp filter cannot be installed here";
}

}  // namespace
}  // namespace kestrova::fs
