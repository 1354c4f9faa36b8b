#pragma once
// The engine as the worker starts it (Traditional Chinese and English), for the tests that call
// the reader in this process instead of through a worker.

#include <memory>

#include "platform/receipt_reader.h"

namespace kestrova::testing {

struct EngineEnd {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};

using StartedEngine = std::unique_ptr<tesseract::TessBaseAPI, EngineEnd>;

// None when the language data is missing.
inline StartedEngine started_engine() {
  StartedEngine api(new tesseract::TessBaseAPI());
  if (api->Init(nullptr, "chi_tra+eng", tesseract::OEM_DEFAULT) != 0) return nullptr;
  return api;
}

}  // namespace kestrova::testing
