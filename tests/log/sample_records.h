#pragma once
// Valid records of each kind, for tests that change one thing and watch the outcome.

#include "log/business.h"
#include "log/event.h"

namespace kestrova::log::test {

inline OcrResult sample_ocr() {
  OcrResult ocr;
  ocr.text = "AB12345678";
  ocr.highlights = {{0, 10}};
  ocr.engine = "windows-media-ocr";
  ocr.confidence = 0.875;
  ocr.characterCount = 10;
  ocr.minChars = 8;
  ocr.category = "valid";
  return ocr;
}

inline Classification sample_classification() {
  Classification c;
  c.rule = "invoice_and_chars";
  c.conditions = {"invoice_present", "chars_sufficient"};
  c.category = "valid";
  c.characterCount = 42;
  c.minChars = 8;
  return c;
}

inline Upload sample_upload() {
  Upload u;
  u.fileName = "receipt-0001.jpg";
  u.invoiceNumber = "AB12345678";
  return u;
}

}  // namespace kestrova::log::test
