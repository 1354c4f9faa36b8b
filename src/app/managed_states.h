#pragma once
// The managed states: one object per kind, owned by the application for its whole life
// and borrowed by the commands. Registered by the setup hook in a fixed order.

#include <memory>

#include "core/native_io.h"
#include "core/resource_table.h"
#include "fs/directory_grants.h"
#include "fs/fs_core.h"
#include "fs/native_lock.h"
#include "ocr/ocr_jobs.h"
#include "ocr/paddle_worker.h"
#include "ocr/spare_ocr_worker.h"
#include "upload/credential_manager.h"
#include "upload/upload_client.h"
#include "receipts/metadata_scans.h"
#include "receipts/write_sessions.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/release_audit.h"
#include "snapshots/snapshot_provenance.h"
#include "update/updater_plugin.h"

namespace kestrova {

struct ManagedStates {
  // The updater plug-in, added first by the setup hook, and the resources it hands to the
  // page.
  std::unique_ptr<update::UpdaterPlugin> updater;
  std::unique_ptr<ResourceTable> resources;

  std::unique_ptr<fs::DirectoryGrants> directory_grants;
  std::shared_ptr<snapshots::SnapshotProvenance> snapshot_provenance;
  std::shared_ptr<snapshots::PhotoSnapshots> photo_snapshots;
  // The last release audit, shared by the releases that follow it.
  std::unique_ptr<snapshots::ReleaseAudits> release_audits;
  std::shared_ptr<fs::FsCore> fs_core;
  // The sidecar lock folder "native-locks".
  std::shared_ptr<fs::NativeLockDirectory> receipt_metadata;
  std::unique_ptr<receipts::ReceiptWrites> receipt_writes;
  std::unique_ptr<receipts::ReceiptMetadataScans> receipt_metadata_scans;
  std::unique_ptr<NativeIo> native_io;
  std::unique_ptr<ocr::PaddleOcrWorker> paddle_worker;
  std::shared_ptr<ocr::OcrJobs> ocr_jobs;
  // The platform OCR worker started ahead of the next recognition.
  std::unique_ptr<ocr::SpareOcrWorker> spare_ocr_worker;
  std::unique_ptr<upload::CredentialManager> credentials;
  std::unique_ptr<upload::UploadClient> upload_client;
};

}  // namespace kestrova
