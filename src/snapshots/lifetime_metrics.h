#pragma once
// A handful of counters about the processing-image store and the OCR jobs; takes no lock.

#include <cstdint>

#include "core/command_error.h"
#include "core/json.h"
#include "ocr/ocr_jobs.h"
#include "snapshots/photo_snapshots.h"

namespace kestrova::snapshots {

struct NativeLifetimeMetrics {
  std::uint32_t ocrQueued = 0;
  std::uint32_t ocrPreparing = 0;
  std::uint32_t ocrRunning = 0;
  std::uint32_t activeSnapshotLeases = 0;
  std::uint32_t managedSnapshotCount = 0;
  std::uint64_t managedSnapshotBytes = 0;  // below 2^53
  bool snapshotInventoryComplete = false;
};

// The fields in their order.
Json lifetime_metrics_json(const NativeLifetimeMetrics& metrics);

// The store's part: its inventory's count (32 bits) and bytes (below 2^53), else
// RUNTIME_UNAVAILABLE "無法安全讀取原生處理影像指標"; the lease counter; completeness.
Result<NativeLifetimeMetrics> lifetime_inventory(const PhotoSnapshots& store);

Result<NativeLifetimeMetrics> native_lifetime_metrics(const PhotoSnapshots& store, const ocr::OcrJobs& jobs);

}  // namespace kestrova::snapshots
