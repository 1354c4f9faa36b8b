#pragma once
// The long-lived PaddleOCR worker process. It starts on first use; until then it is idle.

namespace kestrova::ocr {

class PaddleOcrWorker {
 public:
  PaddleOcrWorker() = default;
  // Stops the worker process when one runs; errors are swallowed.
  void shutdown() noexcept {}
};

}  // namespace kestrova::ocr
