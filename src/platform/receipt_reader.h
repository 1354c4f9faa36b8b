#pragma once
// Reads a cropped receipt photo with an initialised Tesseract engine: prepares the page (paper
// alone, even light, print at a readable size), turns the text lines upright, and reads them
// with automatic page segmentation. When Tesseract is unsure of the words, it reads again as
// sparse text and unturned, and keeps the reading whose words Tesseract is most confident of:
// the choice rests on the text's own evidence only.

#include <string>
#include <vector>

#include <tesseract/baseapi.h>

#include "platform/leptonica_pix.h"

namespace kestrova::platform {

struct ReadingAttempt {
  double degrees = 0;
  int page_mode = 0;    // tesseract::PageSegMode
  int confidence = 0;   // mean word confidence, 0–100
  double milliseconds = 0;
};

// What a reading cost and which attempt won (for benchmarks and diagnostics).
struct ReadingTrace {
  double preparation_milliseconds = 0;
  double skew_degrees = 0;
  double skew_confidence = 0;
  double scale = 1;
  std::vector<ReadingAttempt> attempts;
  int chosen = -1;
};

struct ReceiptReading {
  enum class Failure { None, Recognise, Text };
  Failure failure = Failure::None;
  std::string text;
};

ReceiptReading read_receipt(tesseract::TessBaseAPI& api, PIX* photo, ReadingTrace* trace = nullptr);

}  // namespace kestrova::platform
