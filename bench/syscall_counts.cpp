// System calls per operation of the storage paths whose cost is dominated by the protected
// folder checks, against the raw operation, in an application set up as the desktop shell
// sets it up. Run it under bench/syscall_counts.py, which counts the calls that strace sees
// between the markers this program leaves (a write to fd -1 naming the operation).

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fs/directory_grants.h"
#include "fs/folder_listing.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "receipts/receipt_command_fixture.h"
#include "support/bench_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

namespace fs = kestrova::fs;
using kestrova::Json;
using kestrova::testing::make_photo_folder;

constexpr int kRepeats = 3;
constexpr int kGrants = 32;
constexpr int kSidecars = 200;

// strace shows the text of a failed write; nothing else sees it.
void marker(std::string_view text) { (void)!::write(-1, text.data(), text.size()); }

template <typename Operation>
void measure(std::string_view name, int units, Operation&& operation) {
  operation();  // warm: first-use work is not the operation's cost
  marker("BEGIN " + std::string(name) + " " + std::to_string(kRepeats * units));
  for (int i = 0; i < kRepeats; ++i) operation();
  marker("END " + std::string(name));
}

std::string sidecar_4k(std::uint64_t version) {
  std::string text = kestrova::receipts::testing::sidecar_text(version);
  text.insert(text.size() - 1, 4096 - text.size(), ' ');
  return text;
}

}  // namespace

int main() {
  kestrova::testing::TestApp app;
  kestrova::testing::LogCapture::instance().keep_records(false);
  auto& states = app.app().states();
  fs::FsCore& core = *states.fs_core;
  const auto root = app.profile().root().path();
  auto noop = [](const std::string&, const fs::DirectoryIdentity&) -> kestrova::Status { return {}; };

  measure("protected_check", 1, [&] { (void)core.protected_table()->lock_verified(); });

  // Commit of a 4 KiB sidecar, and the raw durable replacement of the same bytes.
  const std::string photos = make_photo_folder(root, 6, "receipts");
  if (!core.register_allowed_directory(photos, noop)) return 1;
  std::uint64_t version = 1;
  measure("commit", 1, [&] {
    Json args = {{"path", photos + "/r.jpg.json"}, {"json", sidecar_4k(version)}, {"diagnosticOperationId", "count"}};
    if (version > 1) args["expectedVersion"] = version - 1;
    ++version;
    if (app.call("commit_receipt_metadata", args).value != Json{{"status", "committed"}}) std::abort();
  });
  fs::UniqueFd raw_dir = kestrova::testing::open_bench_folder(photos);
  measure("raw_durable_replace", 1, [&] {
    if (!kestrova::testing::replace_durably_by_hand(raw_dir.get(), "raw.json", sidecar_4k(1))) std::abort();
  });

  // A paged scan, per sidecar, and the raw list, open and read of the same files.
  const std::string scanned = make_photo_folder(root, 6, "scanned");
  if (!core.register_allowed_directory(scanned, noop)) return 1;
  for (int i = 0; i < kSidecars; ++i) {
    kestrova::testing::write_file(scanned + "/r" + std::to_string(i) + ".jpg.json", sidecar_4k(1).substr(0, 2048));
  }
  measure("scan_per_sidecar", kSidecars, [&] {
    auto begun = app.call("begin_receipt_metadata_scan", {{"directory", scanned}});
    if (!begun.ok) std::abort();
    const std::string scan_id = begun.value.at("scanId");
    Json cursor = begun.value.at("cursor");
    while (cursor.is_string()) {
      auto page = app.call("read_receipt_metadata_page", {{"scanId", scan_id}, {"cursor", cursor}});
      if (!page.ok) std::abort();
      cursor = page.value.at("nextCursor");
    }
    app.call("close_receipt_metadata_scan", {{"scanId", scan_id}});
  });
  measure("raw_list_open_read_per_sidecar", kSidecars, [&] {
    fs::UniqueFd dir(::open(scanned.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto listing = fs::FolderListing::open(dir.get());
    char buffer[8192];
    while (auto item = listing->next()) {
      if (!*item) break;
      fs::UniqueFd file(::openat(dir.get(), std::string((*item)->name).c_str(), O_RDONLY | O_CLOEXEC));
      while (::read(file.get(), buffer, sizeof buffer) > 0) {
      }
    }
  });

  // A restore of 32 grants, and the raw read of the file and reopen of each folder.
  std::vector<fs::DirectoryGrant> grants;
  for (int i = 0; i < kGrants; ++i) {
    std::string folder = make_photo_folder(root, 4 + i % 3, "granted-" + std::to_string(i));
    auto held = fs::open_directory_nofollow(folder);
    grants.push_back({folder, *fs::file_identity(held->get())});
  }
  (void)states.directory_grants->control_file().replace(*fs::write_grant_document(fs::GrantDocument{2, grants}));
  measure("grants_restore", 1, [&] {
    if (!fs::restore_directory_grants(*states.directory_grants, core, {})) std::abort();
  });
  const std::string grants_file = states.directory_grants->grants_file();
  measure("raw_reopen", 1, [&] {
    std::string buffer(1 << 20, '\0');
    fs::UniqueFd file(::open(grants_file.c_str(), O_RDONLY | O_CLOEXEC));
    (void)!::read(file.get(), buffer.data(), buffer.size());
    for (const auto& grant : grants) {
      char* resolved = ::realpath(grant.path.c_str(), nullptr);
      fs::UniqueFd dir(::open(grant.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct statx sx {};
      (void)::statx(dir.get(), "", AT_EMPTY_PATH, STATX_BTIME, &sx);
      ::free(resolved);
    }
  });
  std::puts("done");
  return 0;
}
