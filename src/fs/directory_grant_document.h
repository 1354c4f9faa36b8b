#pragma once
// The grants file "directory-grants.json": the folders the user chose, each with its
// identity when it was chosen. Version 2 is the only one written; version 1 (bare paths)
// is still read, its folders carried over without identity.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "fs/atomic_replace.h"
#include "fs/directory_identity.h"

namespace kestrova::fs {

inline constexpr std::size_t kGrantFileCap = 1048576;

namespace messages {
inline constexpr std::string_view kGrantsUnavailable = "資料夾授權無法讀取或保存，原始資料已保留。請確認存取權限後重試。";
inline constexpr std::string_view kGrantsCommitUncertain = "資料夾授權寫入結果尚未確認，請重試復原後再繼續。";
inline constexpr std::string_view kUnstableIdentity = "無法取得穩定的資料夾識別，請重新選擇或使用其他儲存位置";
inline constexpr std::string_view kChosenFolderChanged = "選取的資料夾已變更，請重新選擇";
}  // namespace messages

struct DirectoryGrant {
  std::string path;
  std::optional<DirectoryIdentity> identity;  // none for folders taken over from version 1
  bool operator==(const DirectoryGrant&) const = default;
};

struct GrantDocument {
  std::uint32_t schemaVersion = 2;
  std::vector<DirectoryGrant> directories;
};

CommandError grants_unavailable();

// The grants of a file's bytes, in file order: version 1 or 2, every key known and present
// once, each path absolute without "..", each identity canonical, no path twice.
Result<std::vector<DirectoryGrant>> parse_grant_document(std::string_view bytes);

enum class GrantSerializeError { PathNotUnicode };

// Compact JSON in the fixed key order; an absent identity is written as null.
std::expected<std::string, GrantSerializeError> write_grant_document(const GrantDocument& document);
Result<std::string> map_grant_serialize_error(std::expected<std::string, GrantSerializeError> written);
// Committed is success; published-but-unconfirmed and failed are the grants' own errors.
Status map_grant_write_outcome(const ReplaceResult& result);

// Path order of the file: component by component, each component byte by byte, so a
// folder's subfolder sorts before a sibling named like the folder plus a space.
bool grant_path_less(std::string_view a, std::string_view b);

// Drops every grant of the same path as `grant`, adds it and sorts by path.
void merge_grant(std::vector<DirectoryGrant>& grants, DirectoryGrant grant);

}  // namespace kestrova::fs
