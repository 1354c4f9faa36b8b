#pragma once
// A private temporary folder removed with everything in it when the test ends.

#include <filesystem>
#include <map>
#include <string>

namespace kestrova::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// The environment of a program whose home and data, state and runtime folders lie in `dir`.
std::map<std::string, std::string> profile_env(const TempDir& dir);

}  // namespace kestrova::testing
