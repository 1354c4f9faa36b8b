#include "platform/number_reread.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace kestrova::platform {
namespace {

// The second reading sees the words at this height, or half as large again when they are near
// it already: another sampling of the same print.
constexpr double kRereadHeight = 56;
constexpr double kLeastScaleChange = 0.25;
constexpr double kOtherScale = 1.5;
// A third reading, when the second disputes the first, at this scale of the second's.
constexpr double kThirdScale = 1.25;
// The fourth reading, when the second and third would overrule the first: the page's own pixels,
// a sampling neither of theirs (the second is never read within a quarter of it).
constexpr double kOwnScale = 1;
constexpr int kMargin = 16;  // white around the line, as Tesseract expects of a page
// A number's line slanting less than this many degrees reads as well as level, and turning it
// would only blur it.
constexpr double kLeastLineSlant = 3;
// A Chinese glyph stands about a quarter taller than a digit of its line, a capital as tall; and
// two Chinese glyphs are square, about twice as wide as high, two capitals narrower.
constexpr double kTallerThanCapitals = 1.15;
constexpr double kTwoGlyphsWide = 1.5;
// Taller than the digits by this much, two letters are no capitals of theirs whatever their width:
// glyphs of a label merged by blur and read as two narrow letters ("發票號碼 RQ" as "FORA WO").
constexpr double kFarTallerThanCapitals = 1.4;

struct Word {
  std::string text;
  int left, top, right, bottom;
  std::vector<std::pair<double, int>> digit_feet;  // each digit's middle and bottom
};

std::vector<Word> words_of(tesseract::TessBaseAPI& api) {
  std::vector<Word> words;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return words;
  bool in_word = false;
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_WORD)) {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      Word word{};
      in_word = text && it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top, &word.right, &word.bottom);
      if (in_word) word.text = text.get(), words.push_back(std::move(word));
    }
    std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
    int left, top, right, bottom;
    if (in_word && symbol && symbol[0] >= '0' && symbol[0] <= '9' && symbol[1] == '\0' &&
        it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) {
      words.back().digit_feet.push_back({(left + right) / 2.0, bottom});
    }
  } while (it->Next(tesseract::RIL_SYMBOL));
  return words;
}

// The degrees a turn takes to level the line the digits stand on (a page left slanting, its
// lines' skew unsure): the median slope between any two digits' feet (digits have no
// descenders), which a digit's box joined to the line below does not move.
double digits_slant(const std::vector<std::pair<double, int>>& feet) {
  constexpr std::size_t kLeastDigits = 4;
  if (feet.size() < kLeastDigits) return 0;
  std::vector<double> slopes;
  for (std::size_t i = 0; i < feet.size(); ++i)
    for (std::size_t j = i + 1; j < feet.size(); ++j)
      if (feet[j].first != feet[i].first) slopes.push_back((feet[j].second - feet[i].second) / (feet[j].first - feet[i].first));
  if (slopes.empty()) return 0;
  auto middle = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
  std::nth_element(slopes.begin(), middle, slopes.end());
  return -std::atan(*middle) * 180 / M_PI;
}

// A line's box (`pad` around a slanting line `width` by `height`) turned by `slant` degrees about
// its middle, where the line then lies level: the box's corners held its neighbours' ends, now
// above and below it, so only the line's own height is kept.
PixPtr levelled_line(PIX* box, int width, int height, int pad, double slant) {
  double radians = slant * M_PI / 180;
  PixPtr turned(pixRotate(box, static_cast<float>(radians), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
  if (!turned) return nullptr;
  int level_height = std::max(1, height - static_cast<int>(width * std::abs(std::tan(radians)))) + 2 * pad;
  int turned_height = pixGetHeight(turned.get());
  if (level_height >= turned_height) return turned;
  std::unique_ptr<BOX, void (*)(BOX*)> band(
      boxCreate(0, (turned_height - level_height) / 2, pixGetWidth(turned.get()), level_height), [](BOX* b) { boxDestroy(&b); });
  return PixPtr(pixClipRectangle(turned.get(), band.get(), nullptr));
}

// Whether the second and third readings agree on a letter or digit the first read otherwise.
bool overrules(const std::string& first, const std::string& second, const std::string& third) {
  if (second.size() != first.size() || third.size() != first.size()) return false;
  for (std::size_t i = 0; i < first.size(); ++i)
    if (second[i] != first[i] && third[i] == second[i]) return true;
  return false;
}

}  // namespace

std::optional<LineReading> read_line_alone(tesseract::TessBaseAPI& api, ReadingBudget& budget, PIX* page, int x, int y,
                                           int width, int height, int pad, double scale, tesseract::PageSegMode mode,
                                           LineEnd end, double slant) {
  if (!budget.in_time()) return std::nullopt;
  std::unique_ptr<BOX, void (*)(BOX*)> box(boxCreate(x - pad, y - pad, width + 2 * pad, height + 2 * pad),
                                          [](BOX* b) { boxDestroy(&b); });
  PixPtr line(pixClipRectangle(page, box.get(), nullptr));
  if (!line) return LineReading{};
  if (std::abs(slant) >= kLeastLineSlant) line = levelled_line(line.get(), width, height, pad, slant);
  if (!line) return LineReading{};
  PixPtr scaled(pixScale(line.get(), static_cast<float>(scale), static_cast<float>(scale)));
  PixPtr framed(scaled ? pixAddBlackOrWhiteBorder(scaled.get(), kMargin, kMargin, kMargin, kMargin, L_GET_WHITE_VAL)
                      : nullptr);
  if (framed && end == LineEnd::HalfTurned) framed.reset(pixRotateOrth(framed.get(), 2));
  if (!framed) return LineReading{};
  double pixels = double(pixGetWidth(framed.get())) * pixGetHeight(framed.get());
  if (!budget.affords_line(pixels)) return std::nullopt;
  budget.spend_line(pixels);
  api.SetPageSegMode(mode);
  api.SetImage(framed.get());
  api.SetSourceResolution(300);
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  if (!text) return LineReading{};
  LineReading reading{text.get(), 0};
  if (reading.text.find_first_not_of(" \t\r\n") != std::string::npos) reading.confidence = api.MeanTextConf();
  return reading;
}

std::vector<NumberSighting> sight_numbers(tesseract::TessBaseAPI& api) {
  std::vector<Word> words = words_of(api);
  // The words joined by spaces, each byte knowing its word.
  std::string joined;
  std::vector<std::size_t> word_of_byte;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ', word_of_byte.push_back(i);
    joined += words[i].text;
    word_of_byte.insert(word_of_byte.end(), words[i].text.size(), i);
  }
  std::vector<NumberSighting> sightings;
  for (const NumberRun& run : invoice_number_runs(joined)) {
    const Word& first = words[word_of_byte[run.begin]];
    int left = first.left, top = first.top, right = first.right, bottom = first.bottom;
    for (std::size_t i = word_of_byte[run.begin]; i <= word_of_byte[run.end - 1]; ++i) {
      left = std::min(left, words[i].left), top = std::min(top, words[i].top);
      right = std::max(right, words[i].right), bottom = std::max(bottom, words[i].bottom);
    }
    const Word& digits = words[word_of_byte[run.end - 1]];
    // Two letters alone, as a label's two glyphs are read; a number's letters keep its hyphen.
    bool apart = &first != &digits && first.text.size() == 2;
    int height = first.bottom - first.top;
    int digits_height = digits.bottom - digits.top;
    bool taller = height > kTallerThanCapitals * digits_height;
    bool square = first.right - first.left >= kTwoGlyphsWide * height;
    bool far_taller = height > kFarTallerThanCapitals * digits_height;
    sightings.push_back({run.characters, left, top, right - left, bottom - top, digits_height,
                         apart && taller && (square || far_taller), digits_slant(digits.digit_feet)});
  }
  return sightings;
}

std::vector<NumberReread> reread_numbers(tesseract::TessBaseAPI& api, tesseract::TessBaseAPI& latin,
                                         ReadingBudget& budget, PIX* page,
                                         const std::vector<NumberSighting>& sightings) {
  std::vector<NumberReread> rereads;
  if (sightings.empty()) return rereads;
  api.SetVariable("tessedit_char_whitelist", kNumberSymbols);
  latin.SetVariable("tessedit_char_whitelist", kNumberSymbols);
  for (const NumberSighting& sighting : sightings) {
    if (sighting.height <= 0 || sighting.width <= 0) continue;
    double scale = std::clamp(kRereadHeight / sighting.height, 0.5, 3.0);
    if (std::abs(scale - 1) < kLeastScaleChange) scale = kOtherScale;
    std::optional<LineReading> line = read_line_alone(api, budget, page, sighting.x, sighting.y, sighting.width,
                                                      sighting.height, sighting.height / 3, scale, tesseract::PSM_SINGLE_LINE,
                                                      LineEnd::AsItLies, sighting.slant);
    if (!line) {
      // Unchecked, the number is doubted whole: a second reading that agrees with nothing.
      rereads.push_back({sighting.characters, std::string(sighting.characters.size(), '?')});
      continue;
    }
    std::vector<NumberRun> found = invoice_number_runs(line->text);
    // The box can take in a neighbouring line (the date below, read into the number's words): as
    // one line the two make no number, or nothing at all, as a block each line is read.
    tesseract::PageSegMode mode = tesseract::PSM_SINGLE_LINE;
    if (found.empty()) {
      std::optional<LineReading> block = read_line_alone(api, budget, page, sighting.x, sighting.y, sighting.width,
                                                         sighting.height, sighting.height / 3, scale,
                                                         tesseract::PSM_SINGLE_BLOCK, LineEnd::AsItLies, sighting.slant);
      if (block) found = invoice_number_runs(block->text);
      if (!found.empty()) mode = tesseract::PSM_SINGLE_BLOCK;
    }
    // Blurred print can be dropped whole by the line's layout step (its blobs taken for noise); read
    // as a raw line, the recogniser sees it all, but guesses at glyphs it cannot make out: such a
    // reading only ever disputes the first, never settles a letter or digit.
    bool raw = false;
    if (found.empty() && line->text.find_first_not_of(" \t\r\n") == std::string::npos) {
      std::optional<LineReading> raw_line = read_line_alone(api, budget, page, sighting.x, sighting.y, sighting.width,
                                                            sighting.height, sighting.height / 3, scale,
                                                            tesseract::PSM_RAW_LINE, LineEnd::AsItLies, sighting.slant);
      if (raw_line) found = invoice_number_runs(raw_line->text), raw = !found.empty();
    }
    std::string second = found.empty() ? std::string() : found.front().characters;
    std::string third;
    bool disputed = !raw && !second.empty() && second != sighting.characters && !sighting.letters_unlike_capitals;
    if (disputed) {
      std::optional<LineReading> again = read_line_alone(latin, budget, page, sighting.x, sighting.y, sighting.width,
                                                         sighting.height, sighting.height / 3, scale * kThirdScale,
                                                         mode, LineEnd::AsItLies, sighting.slant);
      std::vector<NumberRun> found_again = again ? invoice_number_runs(again->text) : std::vector<NumberRun>{};
      if (!found_again.empty()) third = found_again.front().characters;
    }
    // Two readings at neighbouring scales can share one sampling's misreading against a first that
    // had it right: before they overrule the first, the page's own pixels are read too. They are
    // read as well when the third found no number, and side with the first or leave it doubted.
    std::string fourth;
    if (overrules(sighting.characters, second, third) || (disputed && third.empty())) {
      std::optional<LineReading> own = read_line_alone(latin, budget, page, sighting.x, sighting.y, sighting.width,
                                                       sighting.height, sighting.height / 3, kOwnScale, mode,
                                                       LineEnd::AsItLies, sighting.slant);
      std::vector<NumberRun> found_own = own ? invoice_number_runs(own->text) : std::vector<NumberRun>{};
      if (!found_own.empty()) fourth = found_own.front().characters;
    }
    if (sighting.letters_unlike_capitals) {
      if (second.size() != sighting.characters.size()) second = sighting.characters;
      second.replace(0, 2, "??");
    }
    rereads.push_back({sighting.characters, second, third, fourth});
  }
  for (tesseract::TessBaseAPI* engine : {&api, &latin}) {
    engine->SetVariable("tessedit_char_whitelist", "");
    engine->Clear();
  }
  return rereads;
}

}  // namespace kestrova::platform
