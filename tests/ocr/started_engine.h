#pragma once
// The engines as the worker starts them (Traditional Chinese and English, and English alone for
// a number's letters and digits), for the tests that call the reader in this process instead of
// through a worker.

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
inline StartedEngine started_engine(const char* languages) {
  StartedEngine api(new tesseract::TessBaseAPI());
  if (api->Init(nullptr, languages, tesseract::OEM_DEFAULT) != 0) return nullptr;
  return api;
}

struct StartedEngines {
  StartedEngine page = started_engine("chi_tra+eng"), latin = started_engine("eng");
  // False when the language data is missing.
  explicit operator bool() const { return page && latin; }
  platform::ReadingEngines reading() const { return {*page, *latin}; }
};

}  // namespace kestrova::testing
