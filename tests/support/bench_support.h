#pragma once
// Set-up shared by the benchmarks in bench/: the raw operations they measure the program against.

#include <filesystem>
#include <string_view>

#include "fs/unique_fd.h"

namespace kestrova::testing {

// A handle on `folder`, opened through its canonical path as the program opens folders.
fs::UniqueFd open_bench_folder(const std::filesystem::path& folder);

// The least durable replacement done by hand in `dir`: create "staging", write `bytes`, fsync
// it, rename it over `target`, fsync the folder. False when a step fails.
bool replace_durably_by_hand(int dir, const char* target, std::string_view bytes);

}  // namespace kestrova::testing
