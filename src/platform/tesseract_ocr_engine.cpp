/*
 * Turns an encoded receipt image into text. A reading checks the image's header and then its
 * decoded size before it asks for engines, so a bad image is answered without waiting for language
 * data. The engines come as a pair, from a matching earlier start() or loaded on the spot, and go
 * with the page to read_receipt. The pending load is the one piece of state kept between calls,
 * and it serves one reading.
 */
#include "platform/tesseract_ocr_engine.h"
#include "core/error_codes.h"
#include "core/try.h"
#include "platform/leptonica_pix.h"
#include "platform/receipt_reader.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::platform {
namespace {

constexpr const char* kDefaultLanguages = "chi_tra+eng";
constexpr const char* kEnglish = "eng";

using Engine = std::shared_ptr<tesseract::TessBaseAPI>;
using Engines = TesseractOcrEngine::Engines;

// The deleter of every Engine. An English pair holds the same engine twice, and shared ownership
// makes this run once, after the last copy is gone.
void end_engine(tesseract::TessBaseAPI* api) {
  api->End();
  delete api;
}

const l_uint8* bytes_of(std::string_view image) { return reinterpret_cast<const l_uint8*>(image.data()); }

// True when every language of the set came up (Tesseract goes on with a partial set).
bool all_loaded(tesseract::TessBaseAPI& api, std::string_view languages) {
  // For "chi_tra+eng" (11 characters) the first '+' is at 7, which gives "chi_tra"; the search
  // from 8 finds none, so the end is 11 and gives "eng"; start becomes 12 and the loop ends. An
  // empty set looks for a language with an empty name.
  std::vector<std::string> loaded;
  api.GetLoadedLanguagesAsVector(&loaded);
  std::size_t start = 0;
  while (start <= languages.size()) {
    std::size_t plus = languages.find('+', start);
    if (plus == std::string_view::npos) plus = languages.size();
    std::string wanted(languages.substr(start, plus - start));
    bool found = false;
    for (const auto& l : loaded) found = found || l == wanted;
    if (!found) return false;
    start = plus + 1;
  }
  return true;
}

// The engine is handed back even when it is not ready: create_engines still asks it for its data
// folder to choose the error message.
struct Loaded {
  Engine api;
  bool ready;
};

Loaded load(const char* languages) {
  Engine api(new tesseract::TessBaseAPI(), end_engine);
  // Init answers 0 on success, and only then is the list of loaded languages worth asking for.
  bool ready = api->Init(nullptr, languages, tesseract::OEM_DEFAULT) == 0 && all_loaded(*api, languages);
  return {api, ready};
}

Result<Engines> create_engines(bool english) {
  // The Latin engine loads beside the page's (a fifth of its time), not after it.
  std::future<Loaded> latin;
  // A future from std::async waits in its destructor, so a return before latin.get() still lasts
  // until this load has ended.
  if (!english) latin = std::async(std::launch::async, load, kEnglish);
  Loaded page = load(english ? kEnglish : kDefaultLanguages);
  if (page.ready && english) return Engines{page.api, page.api};
  if (page.ready) {
    // The default languages hold English: its data is there.
    Loaded loaded = latin.get();
    if (loaded.ready) return Engines{page.api, loaded.api};
  }
  if (!english) return fail(codes::kOcrUnavailable, "無法建立 Tesseract OCR 引擎");
  // No fallback to another language: tell a missing pack from a pack that does not load.
  std::error_code ignored;
  const char* folder = page.api->GetDatapath();
  if (folder == nullptr) return fail(codes::kOcrUnavailable, "無法讀取 Tesseract OCR 語言包");
  // The error_code overload does not throw; a folder that cannot be examined counts as one without
  // the file, and so as a missing pack.
  if (!std::filesystem::exists(std::filesystem::path(folder) / "eng.traineddata", ignored)) {
    return fail(codes::kOcrUnavailable, "未安裝英文 OCR 語言包，請安裝 tesseract-ocr-eng 套件；不會回退中文辨識");
  }
  return fail(codes::kOcrUnavailable, "無法建立英文 Tesseract OCR 引擎，請確認英文 OCR 語言包已安裝");
}

}  // namespace

TesseractOcrEngine::~TesseractOcrEngine() {
  // The future is not valid when start() never ran or its result was already taken, and waiting on
  // such a future is undefined.
  if (started_.valid()) started_.wait();
}

Status TesseractOcrEngine::check_ready(bool english) const {
  // Loads a full pair and drops it again. It neither uses nor disturbs a load begun by start().
  TRY(create_engines(english));
  return {};
}

void TesseractOcrEngine::start(bool english) {
  // While a started pair is waiting to be taken, a second start is ignored, even one for the other
  // language.
  if (started_.valid()) return;
  started_english_ = english;
  started_ = std::async(std::launch::async, create_engines, english);
}

Result<Engines> TesseractOcrEngine::take_engines(bool english) {
  // A reading in the other language loads its own pair and leaves the started one for a later
  // match. get() empties the future, so the reading after that loads anew unless start() is called
  // again.
  if (!started_.valid() || started_english_ != english) return create_engines(english);
  return started_.get();
}

Result<std::string> TesseractOcrEngine::recognise(std::string_view image, bool english) {
  // Leptonica reports through standard error; the worker's parent discards it anyway.
  setMsgSeverity(L_SEVERITY_NONE);
  l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
  // The header alone gives the size, so an oversized image is never decoded.
  if (pixReadHeaderMem(bytes_of(image), image.size(), &format, &width, &height, &bps, &spp, &colormap) != 0) {
    return fail(codes::kOcrUnavailable, "無法解碼圖片");
  }
  if (!ocr::image_size_supported(width, height)) {
    return fail(codes::kOcrInvalidResult, "辨識影像尺寸超出支援範圍");
  }
  PixPtr pix(pixReadMem(bytes_of(image), image.size()));
  if (!pix) return fail(codes::kOcrUnavailable, "無法解碼圖片");
  // The limits were checked on the header's size, so they hold for the decoded page only if both
  // sizes agree.
  if (pixGetWidth(pix.get()) != width || pixGetHeight(pix.get()) != height) {
    return fail(codes::kOcrUnavailable, "無法讀取影像尺寸");
  }

  auto engines = TRY(take_engines(english));
  ReceiptReading reading = read_receipt({*engines.page, *engines.latin}, pix.get());
  switch (reading.failure) {
    case ReceiptReading::Failure::Recognise: return fail(codes::kOcrUnavailable, "Tesseract OCR 辨識失敗");
    case ReceiptReading::Failure::Text: return fail(codes::kOcrUnavailable, "無法讀取 Tesseract OCR 結果");
    case ReceiptReading::Failure::None: break;
  }
  return std::move(reading.text);
}

}  // namespace kestrova::platform
