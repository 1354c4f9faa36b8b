#pragma once
// The folders the user granted through the folder picker, remembered across runs in
// "directory-grants.json". A remembered folder becomes a picker directory of FsCore again
// only while its path still names the very same folder (canonical path, device, inode
// number and birth time).
//
// Restores and grants run inside the capture lock of the write sessions; the caller binds
// the provenance register to that lock through the RegisterSource it passes in. A grant never
// depends on the register: a damaged register keeps no folder from the user.

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "fs/control_file.h"
#include "fs/directory_grant_document.h"
#include "fs/fs_core.h"

namespace kestrova::fs {

class DirectoryGrants {
 public:
  // Binds the control file of the path; reads nothing.
  DirectoryGrants(FsCore& fs, std::string grants_file);
  DirectoryGrants(const DirectoryGrants&) = delete;
  DirectoryGrants& operator=(const DirectoryGrants&) = delete;

  const std::string& grants_file() const { return grants_file_; }
  ControlFile& control_file() { return *control_; }
  std::mutex& operation_mutex() { return operation_mutex_; }

 private:
  std::string grants_file_;
  std::shared_ptr<ControlFile> control_;
  std::mutex operation_mutex_;  // one restore or grant at a time in this process
};

// The grants of the file in file order; no file is no grant.
Result<std::vector<DirectoryGrant>> load_grant_document(DirectoryGrants& grants);

// The grants whose folder is still the one that was granted, each with a held handle.
// A folder that is gone, renamed, replaced, no folder any more or unreadable is skipped;
// a grant that now lies inside a protected folder ends it. Each folder is recorded through
// `register_source`; a refused recording withholds no folder.
Result<DirectoryHandles> prune_directory_grants(FsCore& fs, std::span<const DirectoryGrant> grants,
                                                const RegisterSource& register_source);

// Installs the surviving grants as the picker directories; on any failure none is left.
Status restore_directory_grants(DirectoryGrants& grants, FsCore& fs, const RegisterSource& register_source);

// Remembers the folder at `path` with its identity and installs the grants again. Gives
// the folder's normalized path.
Result<std::string> grant_directory(DirectoryGrants& grants, FsCore& fs, std::string_view path,
                                    const RegisterSource& register_source);

}  // namespace kestrova::fs
