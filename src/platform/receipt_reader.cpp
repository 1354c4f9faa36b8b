#include "platform/receipt_reader.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/receipt_page.h"
#include "platform/text_skew.h"

namespace kestrova::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A first reading this sure of its words is kept without trying others.
constexpr int kConfidentReading = 70;
// Below this the skew estimate is a guess, and the page is read upright first.
constexpr double kSkewConfidence = 1.0;
constexpr double kLeastTurn = 0.2;

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Candidate {
  std::string text;
  int confidence = -1;
};

std::optional<Candidate> read_once(tesseract::TessBaseAPI& api, PIX* page, tesseract::PageSegMode mode,
                                   double degrees, ReceiptReading::Failure& failure, ReadingTrace* trace) {
  auto start = Clock::now();
  PixPtr turned;
  if (std::abs(degrees) >= kLeastTurn) turned = turn_page(page, degrees);
  PIX* image = turned ? turned.get() : page;
  api.SetPageSegMode(mode);
  api.SetImage(image);
  api.SetSourceResolution(300);
  if (api.Recognize(nullptr) != 0) {
    failure = ReceiptReading::Failure::Recognise;
    return std::nullopt;
  }
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  if (!text) {
    failure = ReceiptReading::Failure::Text;
    return std::nullopt;
  }
  // Tesseract can be sure of an empty page; an empty reading never wins.
  bool empty = std::string_view(text.get()).find_first_not_of(" \t\r\n") == std::string_view::npos;
  Candidate candidate{text.get(), empty ? 0 : api.MeanTextConf()};
  if (trace != nullptr) trace->attempts.push_back({degrees, mode, candidate.confidence, since(start)});
  return candidate;
}

}  // namespace

ReceiptReading read_receipt(tesseract::TessBaseAPI& api, PIX* photo, ReadingTrace* trace) {
  auto start = Clock::now();
  ReceiptPage page = prepare_receipt_page(photo);
  PIX* grey = page.grey ? page.grey.get() : photo;
  double degrees = 0;
  if (page.binary) {
    if (auto skew = estimate_text_skew(page.binary.get())) {
      if (trace != nullptr) trace->skew_degrees = skew->degrees, trace->skew_confidence = skew->confidence;
      if (skew->confidence >= kSkewConfidence) degrees = skew->degrees;
    }
  }
  if (trace != nullptr) trace->preparation_milliseconds = since(start), trace->scale = page.scale;

  ReceiptReading reading;
  std::optional<Candidate> best;
  int chosen = -1, attempt = 0;
  auto consider = [&](tesseract::PageSegMode mode, double angle) {
    auto candidate = read_once(api, grey, mode, angle, reading.failure, trace);
    if (!candidate) return false;
    if (!best || candidate->confidence > best->confidence) best = std::move(candidate), chosen = attempt;
    ++attempt;
    return true;
  };
  if (!consider(tesseract::PSM_AUTO, degrees)) return reading;
  if (best->confidence < kConfidentReading) {
    // Unsure: the layout may have split the lines (read them as sparse text), or the skew
    // estimate may have been misled (read the page as it came).
    if (!consider(tesseract::PSM_SPARSE_TEXT, degrees)) return reading;
    if (degrees != 0 && !consider(tesseract::PSM_AUTO, 0)) return reading;
  }
  if (trace != nullptr) trace->chosen = chosen;
  reading.text = std::move(best->text);
  return reading;
}

}  // namespace kestrova::platform
