#pragma once
// Set-up shared by the benchmarks in bench/: the raw operations they measure the program against.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fs/unique_fd.h"

namespace kestrova::testing {

// A handle on `folder`, opened through its canonical path as the program opens folders.
fs::UniqueFd open_bench_folder(const std::filesystem::path& folder);

// Makes a photo folder named `name` as users keep them, `depth` components below "/" (at
// least Pictures/name below `base`, with year and month folders in between as depth allows),
// and gives its canonical path.
std::string make_photo_folder(const std::filesystem::path& base, int depth, std::string_view name);

// The least durable replacement done by hand in `dir`: create "staging", write `bytes`, fsync
// it, rename it over `target`, fsync the folder. False when a step fails.
bool replace_durably_by_hand(int dir, const char* target, std::string_view bytes);

// The 4 MiB photo of the photo benchmarks: a fixed pattern, so every run moves the same bytes.
inline constexpr std::size_t kBenchPhotoBytes = 4 * 1024 * 1024;
std::vector<std::uint8_t> bench_photo_bytes();
std::string_view as_text(const std::vector<std::uint8_t>& bytes);

// The raw read: open `path` and read `expected` bytes whole. False on a short read.
bool read_whole_by_hand(const std::string& path, std::size_t expected);

}  // namespace kestrova::testing
