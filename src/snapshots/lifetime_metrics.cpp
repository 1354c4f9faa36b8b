/*
 * Gathers the counters of the snapshot store and of the OCR jobs into one record and writes it as
 * Json. The store's part comes first and must succeed before the jobs are asked. The readings
 * follow one another, so the counters need not describe the same moment.
 */
#include "snapshots/lifetime_metrics.h"

#include <limits>

#include "snapshots/messages.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::snapshots {

Json lifetime_metrics_json(const NativeLifetimeMetrics& metrics) {
  Json out = Json::object();
  out["ocrQueued"] = metrics.ocrQueued;
  out["ocrPreparing"] = metrics.ocrPreparing;
  out["ocrRunning"] = metrics.ocrRunning;
  out["activeSnapshotLeases"] = metrics.activeSnapshotLeases;
  out["managedSnapshotCount"] = metrics.managedSnapshotCount;
  out["managedSnapshotBytes"] = metrics.managedSnapshotBytes;
  out["snapshotInventoryComplete"] = metrics.snapshotInventoryComplete;
  return out;
}

Result<NativeLifetimeMetrics> lifetime_inventory(const PhotoSnapshots& store) {
  auto inventory = TRY(store.list_processing_images(kInventoryLimit));
  // Checked before the cast below, which would wrap 4294967296 to 0. Byte totals stop at 2^53 - 1,
  // up to which a double holds every integer exactly.
  if (inventory.snapshotCount > std::numeric_limits<std::uint32_t>::max() ||
      inventory.totalBytes >= (std::uint64_t{1} << 53)) {
    return fail(codes::kRuntimeUnavailable, messages::kLeaseCounterUnavailable);
  }
  NativeLifetimeMetrics metrics;
  metrics.activeSnapshotLeases = store.active_leases();
  metrics.managedSnapshotCount = static_cast<std::uint32_t>(inventory.snapshotCount);
  metrics.managedSnapshotBytes = inventory.totalBytes;
  metrics.snapshotInventoryComplete = inventory.complete;
  return metrics;
}

Result<NativeLifetimeMetrics> native_lifetime_metrics(const PhotoSnapshots& store, const ocr::OcrJobs& jobs) {
  // Leaves the three ocr fields at 0 until the jobs have answered.
  auto metrics = TRY(lifetime_inventory(store));
  auto ocr = TRY(jobs.job_metrics());
  metrics.ocrQueued = ocr.queued;
  metrics.ocrPreparing = ocr.preparing;
  metrics.ocrRunning = ocr.running;
  return metrics;
}

}  // namespace kestrova::snapshots
