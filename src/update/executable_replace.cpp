#include "update/executable_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>
#include <cerrno>
#include <cstring>

#include "core/text.h"

namespace kestrova::update {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string errno_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string temp_name() {
  std::array<std::uint8_t, 16> random{};
  fill_random(random);
  return ".tmp-" + hex_string(random);
}

}  // namespace

std::string replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  std::string name = target.filename().string();
  if (name.empty()) return "no file name";

  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno_text("open folder");
  struct stat old {};
  if (::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return errno_text("stat target");
  if (!S_ISREG(old.st_mode)) return "target is not a regular file";

  std::string temp = temp_name();
  Fd file(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (file.get() < 0) return errno_text("create temporary file");

  auto abandon = [&](std::string reason) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return reason;
  };
  if (!write_all(file.get(), bytes)) return abandon(errno_text("write"));
  if (::fchmod(file.get(), old.st_mode & 0777) != 0) return abandon(errno_text("set permissions"));
  if (::fsync(file.get()) != 0) return abandon(errno_text("flush"));
  if (::close(file.release()) != 0) return abandon(errno_text("close"));
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return abandon(errno_text("rename"));
  // The new name is in place; a failed folder flush only weakens its durability.
  ::fsync(dir.get());
  return {};
}

}  // namespace kestrova::update
