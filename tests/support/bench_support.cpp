/*
 * Supplies benchmarks with folders of a chosen depth, a repeatable photo, and direct system-call
 * versions of a durable replacement and a whole-file read.
 */
#include "support/bench_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <iterator>
#include <vector>

#include "fs/handle_open.h"
#include "fs/metadata.h"

namespace kestrova::testing {

fs::UniqueFd open_bench_folder(const std::filesystem::path& folder) {
  return std::move(*fs::open_directory_nofollow(*fs::canonical_path(folder.string())));
}

std::string make_photo_folder(const std::filesystem::path& base, int depth, std::string_view name) {
  std::filesystem::path folder = *fs::canonical_path(base.string());
  // The path /tmp/b iterates as "/", "tmp", "b", so three parts give a depth of 2.
  const int base_depth = static_cast<int>(std::distance(folder.begin(), folder.end())) - 1;  // minus the root
  folder /= "Pictures";
  const char* fillers[] = {"2026", "12", "receipts", "shop"};
  // Starts at base_depth + 2 to count Pictures and the final name. With base depth 2 and depth 6
  // it adds 2026 and 12.
  for (int level = base_depth + 2, i = 0; level < depth && i < 4; ++level, ++i) folder /= fillers[i];
  folder /= std::string(name);
  std::filesystem::create_directories(folder);
  return *fs::canonical_path(folder.string());
}

// Syncing the file before the rename keeps the target from naming unwritten data; syncing the
// folder makes the rename last. O_EXCL fails on a leftover staging file.
bool replace_durably_by_hand(int dir, const char* target, std::string_view bytes) {
  fs::UniqueFd fd(::openat(dir, "staging", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  return fd && ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
         ::fsync(fd.get()) == 0 && ::renameat(dir, "staging", dir, target) == 0 && ::fsync(dir) == 0;
}

std::vector<std::uint8_t> bench_photo_bytes() {
  std::vector<std::uint8_t> bytes(kBenchPhotoBytes);
  // The cast wraps at 256: index 37 gives 262, stored as 6.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  // The view borrows the vector, which must outlive it.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool read_whole_by_hand(const std::string& path, std::size_t expected) {
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> out(expected);
  std::size_t filled = 0;
  while (fd && filled < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled == expected;
}

}  // namespace kestrova::testing
