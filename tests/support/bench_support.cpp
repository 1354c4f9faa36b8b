#include "support/bench_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <iterator>

#include "fs/handle_open.h"
#include "fs/metadata.h"

namespace kestrova::testing {

fs::UniqueFd open_bench_folder(const std::filesystem::path& folder) {
  return std::move(*fs::open_directory_nofollow(*fs::canonical_path(folder.string())));
}

std::string make_photo_folder(const std::filesystem::path& base, int depth, std::string_view name) {
  std::filesystem::path folder = *fs::canonical_path(base.string());
  const int base_depth = static_cast<int>(std::distance(folder.begin(), folder.end())) - 1;  // minus the root
  folder /= "Pictures";
  const char* fillers[] = {"2026", "12", "receipts", "shop"};
  for (int level = base_depth + 2, i = 0; level < depth && i < 4; ++level, ++i) folder /= fillers[i];
  folder /= std::string(name);
  std::filesystem::create_directories(folder);
  return *fs::canonical_path(folder.string());
}

bool replace_durably_by_hand(int dir, const char* target, std::string_view bytes) {
  fs::UniqueFd fd(::openat(dir, "staging", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  return fd && ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
         ::fsync(fd.get()) == 0 && ::renameat(dir, "staging", dir, target) == 0 && ::fsync(dir) == 0;
}

}  // namespace kestrova::testing
