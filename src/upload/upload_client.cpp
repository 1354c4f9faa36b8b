#include "upload/upload_client.h"

namespace kestrova::upload {

Result<std::unique_ptr<UploadClient>> build_upload_client() { return std::make_unique<UploadClient>(); }

}  // namespace kestrova::upload
