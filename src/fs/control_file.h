#pragma once
// One application-owned JSON file (settings.json, directory-grants.json, the snapshot
// provenance register). Its parent folder is bound by handle on first use and checked
// again on every read and replacement; the file is recorded in the protected table.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fs/atomic_replace.h"
#include "fs/io_error.h"
#include "fs/protected_directories.h"
#include "fs/unique_fd.h"

namespace kestrova::fs {

inline constexpr std::string_view kControlDirectoryChanged = "native control directory changed";

// The parent folder of a control-file path: absolute, no "..", with a file name.
IoResult<std::string> control_parent_path(std::string_view path);

class ControlFile {
 public:
  ControlFile(std::string path, std::shared_ptr<ProtectedDirectories> protected_table);
  ControlFile(const ControlFile&) = delete;
  ControlFile& operator=(const ControlFile&) = delete;

  const std::string& path() const { return path_; }

  // Absent (nullopt) when the file or its folder does not exist. A file larger than `cap`
  // bytes is invalid data; the largest size_t is not a cap and is refused as invalid input.
  IoResult<std::optional<std::string>> read(std::size_t cap);
  // The same without any size cap: the whole file.
  IoResult<std::optional<std::string>> read_whole();
  // Atomic replacement; creates missing parent folders.
  ReplaceResult replace(std::string_view bytes);

 private:
  struct Binding {
    std::string canonical;
    UniqueFd handle;
  };

  IoResult<std::optional<std::string>> read_locked(std::optional<std::size_t> cap);
  IoStatus bind_parent(bool create);
  IoStatus verify_parent(const Binding& binding) const;

  std::string path_;
  std::string name_;
  std::mutex mutex_;  // serialises every read and replacement of this file
  std::optional<Binding> binding_;
  std::shared_ptr<ProtectedDirectories> protected_;
};

}  // namespace kestrova::fs
