/*
 * Builds snapshot paths and the sidecar texts that name them, so a test can use one path both as
 * input and as expected answer. A path goes through the real name formatter, is set into a
 * document parsed from the minimal work sidecar, and comes out as dumped text. Tests that need a
 * bent field change the document before dumping it. Nothing here touches the disk: the root is
 * just a prefix.
 */
#pragma once
// Sidecar texts that name processing images, for the reference audit tests.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "receipts/sidecar_samples.h"
#include "snapshots/snapshot_name.h"

namespace kestrova::snapshots::testing {

inline constexpr std::string_view kRoot = "/app/receipt-work";

// "<root>/snapshot-<id>-<revision>-<hex>.jpg"
inline std::string snapshot_path(std::string_view root, const std::string& id, std::uint64_t revision,
                                 char hex_digit = 'a') {
  // The digit is repeated 32 times, so another digit gives another path for the same owner. It is
  // not checked here: 'A' yields a name the audit refuses.
  return std::string(root) + "/" +
         format_snapshot_name(receipts::WorkToken{id, revision}, std::string(32, hex_digit), ".jpg");
}

struct RetiredUploadSample {
  std::string receiptId;
  std::uint64_t contentRevision;
  std::optional<std::string> snapshotPath;
};

// A valid sidecar of receipt "r" revision 1 naming the given snapshots.
inline Json sidecar_document(const std::optional<std::string>& work_snapshot,
                             const std::vector<std::string>& retired_snapshots = {},
                             const std::vector<RetiredUploadSample>& retired_uploads = {}) {
  Json doc = Json::parse(receipts::testing::kMinimalWorkSidecar);
  doc["work"]["snapshotPath"] = work_snapshot ? Json(*work_snapshot) : Json(nullptr);
  // An empty list leaves the key as the base sample has it instead of writing an empty array.
  if (!retired_snapshots.empty()) doc["retiredSnapshots"] = retired_snapshots;
  if (!retired_uploads.empty()) {
    Json list = Json::array();
    for (const auto& r : retired_uploads) {
      Json entry = {{"receiptId", r.receiptId},
                    {"contentRevision", r.contentRevision},
                    {"snapshotPath", r.snapshotPath ? Json(*r.snapshotPath) : Json(nullptr)},
                    {"upload", {{"status", "uploaded"}, {"attempts", 1u}, {"nextAttemptAt", nullptr},
                                {"operationId", nullptr}, {"uploadedAt", 5u}, {"lastErrorCode", nullptr}}}};
      list.push_back(entry);
    }
    doc["retiredUploads"] = list;
  }
  return doc;
}

inline std::string sidecar_naming(const std::optional<std::string>& work_snapshot,
                                  const std::vector<std::string>& retired_snapshots = {},
                                  const std::vector<RetiredUploadSample>& retired_uploads = {}) {
  return sidecar_document(work_snapshot, retired_snapshots, retired_uploads).dump();
}

}  // namespace kestrova::snapshots::testing
