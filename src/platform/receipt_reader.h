#pragma once
// Reads a cropped receipt photo with an initialised Tesseract engine: prepares the page (the
// paper straightened by its corners, even light, its lines laid across and level, print at a
// readable size) and reads it with automatic page segmentation; a reading unsure enough to be of
// upside-down print is tried half a turn round, and the surer says which end is up. When
// Tesseract is unsure of the words and the reading holds no number it stands by, it reads once
// more as sparse text and keeps the reading whose words Tesseract is most confident of (an empty
// one never wins): the choice rests on the text's own evidence only, and every pass counts
// against a budget of about three plain passes. A page dense with small print has its large print
// read first at half size. A reading with no number at all has its rows of large print read alone
// (platform/large_print.h); of several numbers, the one printed largest goes first. The letters
// and digits of an invoice number that Tesseract doubted are marked in the text
// (platform/number_doubt.h).

#include <string>
#include <string_view>
#include <vector>

#include <tesseract/baseapi.h>

#include "platform/leptonica_pix.h"
#include "platform/reading_budget.h"

namespace kestrova::platform {

struct ReadingAttempt {
  int page_mode = 0;    // tesseract::PageSegMode
  int confidence = 0;   // mean word confidence, 0–100
  double milliseconds = 0;
  double growth = 0;    // the page's pixels against the photo's (0 for a number's second reading)
};

// What a reading cost and which attempt won (for benchmarks and diagnostics).
struct ReadingTrace {
  double preparation_milliseconds = 0;
  double skew_degrees = 0;
  double skew_confidence = 0;
  double turned_degrees = 0;
  int quarter_turns = 0;  // clockwise, after the end up was settled
  bool end_up_turned = false;
  double end_up_growth = 0;  // what reading the page the other end up read, against the photo's pixels
  double pages = 0;  // what the whole-page passes read, against the photo's pixels
  double lines = 0;  // what the single lines read
  bool straightened = false;
  double scale = 1;
  int glyphs = 0;
  double growth = 1;
  std::vector<ReadingAttempt> attempts;
  int chosen = -1;
};

struct ReceiptReading {
  enum class Failure { None, Recognise, Text };
  Failure failure = Failure::None;
  std::string text;
};

// What decides between two readings of one page: whether any text came out, and Tesseract's
// mean word confidence.
struct ReadingScore {
  bool empty = true;
  int confidence = 0;
  bool holds_number = false;  // two letters and eight digits: print read the wrong way up never makes one
};
// Whether the candidate replaces the best so far: an empty reading never wins, not even a tie; a
// reading that holds a number wins over one that holds none, however sure that one is.
bool reading_wins(const ReadingScore& candidate, const ReadingScore& best);

// Whether a reading holds a date or a period's year: print read upside down never makes one.
bool holds_date(std::string_view text);
// Whether a reading holds a word every receipt or invoice prints ("發票", "有限公司"…): print read
// upside down never makes two given Chinese glyphs in a row, however unsure of them.
bool holds_receipt_words(std::string_view text);

struct ReceiptPage;
// Whether a reading that holds no number, doubted or not, lost most of the print the page shows
// in lines.
bool print_not_made_out(std::string_view text, const ReceiptPage& page);

// The engines a reading uses: the page's (Traditional Chinese and English), and one of Latin
// letters and digits alone that settles what the page's engine and its second reading of a
// number disagree on (platform/number_reread.h). An English reading passes its engine as both.
struct ReadingEngines {
  tesseract::TessBaseAPI& page;
  tesseract::TessBaseAPI& latin;
};

// `most_time` is the reading's wall-clock stop (ReadingBudget::kMostTime; tests shorten it).
ReceiptReading read_receipt(ReadingEngines engines, PIX* photo, ReadingTrace* trace = nullptr,
                            ReadingBudget::Clock::duration most_time = ReadingBudget::kMostTime);

}  // namespace kestrova::platform
