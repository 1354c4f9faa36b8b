#pragma once
// The HTTPS client of the remote batch service.

#include <memory>

#include "core/command_error.h"

namespace kestrova::upload {

class UploadClient {
 public:
  UploadClient() = default;
};

// Fails with UPLOAD_REJECTED "無法建立上傳連線" when the client cannot be built.
Result<std::unique_ptr<UploadClient>> build_upload_client();

}  // namespace kestrova::upload
