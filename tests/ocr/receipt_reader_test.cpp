// The reader's choices on small fixtures: which of two readings wins, which letters and digits
// of an invoice number are marked as doubted, and, with the real engine, a paper turned and
// seen from the side on a dark table and a strip wider than Tesseract takes are read.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include "platform/large_print.h"
#include "platform/number_doubt.h"
#include "platform/number_reread.h"
#include "platform/page_orientation.h"
#include "platform/reading_budget.h"
#include "platform/receipt_page.h"
#include "platform/receipt_reader.h"
#include "started_engine.h"
#include "support/test_images.h"

namespace kestrova::platform {
namespace {

TEST(ReceiptReader, AReadingWinsByItsTextThenItsNumberThenItsConfidence) {
  struct Case {
    const char* name;
    ReadingScore candidate, best;
    bool wins;
  };
  const Case cases[] = {
      {"empty against text, equal confidence", {true, 0}, {false, 0}, false},
      {"empty and sure against unsure text", {true, 95}, {false, 10}, false},
      {"text against an empty first reading, equal confidence", {false, 0}, {true, 0}, true},
      {"text against a sure empty reading", {false, 5}, {true, 95}, true},
      {"more confident text", {false, 71}, {false, 70}, true},
      {"a tie keeps the first", {false, 70}, {false, 70}, false},
      {"less confident text", {false, 40}, {false, 70}, false},
      {"a number against none, less sure", {false, 33, true}, {false, 46, false}, true},
      {"none against a number, surer", {false, 46, false}, {false, 33, true}, false},
      {"both with a number, the surer", {false, 50, true}, {false, 40, true}, true},
      {"an empty reading never holds a number that wins", {true, 0, false}, {false, 10, true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(reading_wins(c.candidate, c.best), c.wins) << c.name;
}

// Symbols as Tesseract gives them for a text: one per character that is not a space, each at
// the given confidence unless listed otherwise.
std::vector<ReadSymbol> symbols_of(std::string_view text, float confidence,
                                   const std::vector<std::pair<std::size_t, float>>& unsure = {}) {
  std::vector<ReadSymbol> symbols;
  std::size_t index = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    if (text[at] != ' ' && text[at] != '\n') {
      float own = confidence;
      for (const auto& [which, value] : unsure) {
        if (which == index) own = value;
      }
      symbols.push_back({std::string(text.substr(at, length)), own});
      ++index;
    }
    at += length;
  }
  return symbols;
}

// The rows read to tell which end is up spend an allowance apart: the number's checks keep theirs,
// and the reading's clock still stops both.
TEST(ReadingBudget, AnAllowanceApartSpendsNothingOfTheReadingsAndKeepsItsClock) {
  const double photo = 1000;
  ReadingBudget budget(photo, ReadingBudget::Clock::now());
  budget.spend_line(photo * (ReadingBudget::kMostLines - 0.5));
  ReadingBudget rows = budget.apart();
  EXPECT_TRUE(rows.affords_line(photo * 2));
  rows.spend_line(photo * 2);
  EXPECT_DOUBLE_EQ(budget.lines(), ReadingBudget::kMostLines - 0.5);
  EXPECT_TRUE(budget.affords_line(photo * 0.5));

  ReadingBudget stopped(photo, ReadingBudget::Clock::now() - std::chrono::seconds(1), std::chrono::milliseconds(1));
  EXPECT_FALSE(stopped.apart().affords_line(1));
}

TEST(NumberDoubt, MarksTheDoubtedLettersAndDigitsOfANumber) {
  const std::string mark(kDoubtMark);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::size_t, float>> unsure;  // symbol index (spaces skipped), confidence
    std::string marked;
  };
  const std::vector<Case> cases = {
      {"every symbol sure", "電子發票 KM-02011827 總計 120", {}, "電子發票 KM-02011827 總計 120"},
      // Symbols: 電子發票 (0–3), K (4), M (5), - (6), digits 7–14.
      {"one doubted digit", "電子發票 KM-02014827 總計 120", {{11, 42}}, "電子發票 KM-0201" + mark + "827 總計 120"},
      {"a doubted letter and digit", "KM 02011827", {{0, 60}, {8, 79.9f}}, mark + "M 020118" + mark + "7"},
      {"just at the threshold", "KM-02011827", {{3, 80}}, "KM-02011827"},
      {"doubt outside a number is left", "總計 1?0 KM-02011827", {{2, 10}, {3, 10}}, "總計 1?0 KM-02011827"},
      {"nine digits are no number", "KM-020118271", {{5, 10}}, "KM-020118271"},
      // The consumer takes the first number: after a sure one, a tax id behind 賣方 read as "BA"
      // is never the number, and doubting it would make a right invoice suspect.
      {"a doubted run after a sure number is left", "AB-12345678\nCD 87654321", {{14, 30}},
       "AB-12345678\nCD 87654321"},
      {"a doubted run before the number is marked", "BA 87654321\nAB-12345678", {{0, 30}},
       mark + "A 87654321\nAB-12345678"},
      {"a letter read small is doubted however sure", "BMRB So-05161384", {}, "BMRB S" + mark + "-05161384"},
      {"after a doubted number the next is judged too", "AB-12345678\nCD 87654321", {{3, 30}, {14, 30}},
       "AB-" + mark + "2345678\nCD 8" + mark + "654321"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mark_doubtful_numbers(c.text, symbols_of(c.text, 97, c.unsure)), c.marked) << c.name;
  }
}

TEST(ReceiptReader, ADateAPeriodsYearOrAReceiptsWordsAreToldFromPrintReadUpsideDown) {
  struct Case {
    const char* name;
    std::string text;
    bool date, words;
  };
  const Case cases[] = {
      {"a date with hyphens", "開立日期 : 2026-01-09", true, false},
      {"a date with slashes, one-digit month", "2026/1/9 12:30", true, false},
      {"a period's year", "中華民國 115年01-02月", true, false},
      {"a period's year read with a space", "115 年", true, false},
      {"an invoice's title among misread glyphs", "大同書局 股餓有限公司\n\n統一發票(三聯式)\nVRERM LWP)", false, true},
      {"a proof's title", "電子發飄證明聯", false, true},
      {"a seller's id label", "賣方統一編號 : 50533438", false, true},
      {"rules read as glyphs", "笑昌自自自日自還\n日自目日目目日目目日目目覓", false, false},
      {"digits upside down", "D1 BRES\n(¥a=)8S-%\n6102 60-10", false, false},
      {"one glyph of a word alone", "發 栗\n公 司", false, false},
      {"a price is no date", "TOTAL 1250", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds_date(c.text), c.date) << c.name;
    EXPECT_EQ(holds_receipt_words(c.text), c.words) << c.name;
  }
}

TEST(NumberDoubt, TheNumberBehindItsLabelGoesFirst) {
  struct Case {
    const char* name;
    std::string text, first_line;
  };
  const Case cases[] = {
      {"a tax id read as letters above the labelled number", "ai   ME : 19124263\n大同書局\n發票號碼:EC-20733643  sul\n",
       "發票號碼:EC-20733643  sul"},
      {"the labelled number already first", "字軌號碼：AB-12345678\n統一編號 CD 87654321\n", "字軌號碼：AB-12345678"},
      {"no label", "ME 19124263\nEC-20733643\n", "ME 19124263"},
      {"a label too far before the number", "ME 19124263\n發票號碼 see the other side EC-20733643\n", "ME 19124263"},
      {"a label on the line before", "ME 19124263\n發票號碼\nEC-20733643\n", "ME 19124263"},
      {"the labelled number beside another on its line", "AB-12345678 發票號碼 CD-87654321\n",
       "AB-12345678 發票號碼 CD-87654321"},
  };
  for (const auto& c : cases) {
    std::string first = labelled_number_first(c.text);
    EXPECT_EQ(first.substr(0, first.find('\n')), c.first_line) << c.name;
  }
}

TEST(NumberDoubt, ASecondReadingThatDisagreesMarksTheDifferingSymbols) {
  // Tesseract was sure of every symbol (the confident misread its confidence cannot catch).
  const std::string mark(kDoubtMark);
  struct Case {
    const char* name;
    std::string text;
    std::vector<NumberReread> rereads;
    std::string marked;
  };
  const std::vector<Case> cases = {
      {"the second reading agrees", "電子發票 KM-02011827", {{"KM02011827", "KM02011827"}}, "電子發票 KM-02011827"},
      {"one digit read otherwise", "電子發票 KM-02014827", {{"KM02014827", "KM02011827"}},
       "電子發票 KM-0201" + mark + "827"},
      {"a letter read otherwise", "ZX-39176325", {{"ZX39176325", "LX39176325"}}, mark + "X-39176325"},
      {"no number in the second reading disputes nothing", "KM-02011827", {{"KM02011827", ""}}, "KM-02011827"},
      {"a second reading of a number after a sure one", "AB-12345678 CD-87654321", {{"CD87654321", "CD87654320"}},
       "AB-12345678 CD-87654321"},
      {"a second reading of a number before the sure one", "CD-87654321 AB-12345678", {{"CD87654321", "CD87654320"}},
       "CD-8765432" + mark + " AB-12345678"},
      {"a third and a fourth reading as the second replace the first's letter", "發票號碼:JM-83256180",
       {{"JM83256180", "JN83256180", "JN83256180", "JN83256180"}}, "發票號碼:JN-83256180"},
      {"a letter read small, read as a capital three times", "Wv-20851800",
       {{"Wv20851800", "WV20851800", "WV20851800", "WV20851800"}}, "WV-20851800"},
      {"a third reading as the first settles the dispute", "KM-02011827", {{"KM02011827", "KM02014827", "KM02011827"}},
       "KM-02011827"},
      {"a third reading as neither leaves the digit doubted", "KM-02011827",
       {{"KM02011827", "KM02014827", "KM02019827"}}, "KM-0201" + mark + "827"},
      {"a third reading that found no number settles nothing", "KM-02011827", {{"KM02011827", "KM02014827", ""}},
       "KM-0201" + mark + "827"},
      {"the third found no number, a fourth as the first settles it", "RS-85149820",
       {{"RS85149820", "PS85149820", "", "RS85149820"}}, "RS-85149820"},
      {"the third found no number, a fourth as the second leaves it doubted", "RS-85149820",
       {{"RS85149820", "PS85149820", "", "PS85149820"}}, mark + "S-85149820"},
      {"the third found no number, nor did the fourth", "RS-85149820", {{"RS85149820", "PS85149820", "", ""}},
       mark + "S-85149820"},
      {"a fourth reading as the first leaves the overruled digit doubted", "FY-85455436",
       {{"FY85455436", "FY85455486", "FY85455486", "FY85455436"}}, "FY-854554" + mark + "6"},
      {"a fourth reading as neither leaves it doubted", "FY-85455436",
       {{"FY85455436", "FY85455486", "FY85455486", "FY85455496"}}, "FY-854554" + mark + "6"},
      {"a fourth reading that found no number leaves it doubted", "FY-85455436",
       {{"FY85455436", "FY85455486", "FY85455486", ""}}, "FY-854554" + mark + "6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mark_doubtful_numbers(c.text, symbols_of(c.text, 97), c.rereads), c.marked) << c.name;
  }
}

TEST(NumberDoubt, EveryRunIsMarkedForANumberMovedBeforeTheOthers) {
  // A tax id behind a label read as two letters comes first and stands sure; the receipt's number
  // after it, printed larger, goes first when the reading is laid out, so its own doubt must show.
  const std::string mark(kDoubtMark);
  const std::string text = "RAR—GY : 07932798\nFRM: KI-38254324\n";
  const std::vector<NumberReread> rereads = {{"GY07932798", "GY07932798"},
                                             {"KI38254324", "KJ38254324", "KJ38254324", "KJ38254324"}};
  EXPECT_EQ(mark_doubtful_numbers(text, symbols_of(text, 97), rereads), text);
  EXPECT_EQ(mark_doubtful_numbers(text, symbols_of(text, 97), rereads, kLeastNumberSymbolConfidence, RunsMarked::Every),
            "RAR—GY : 07932798\nFRM: KJ-38254324\n");
  const std::vector<NumberReread> disputed = {{"GY07932798", "GY07932798"}, {"KI38254324", "KJ38254324", "KL38254324"}};
  EXPECT_EQ(mark_doubtful_numbers(text, symbols_of(text, 97), disputed, kLeastNumberSymbolConfidence, RunsMarked::Every),
            "RAR—GY : 07932798\nFRM: K" + mark + "-38254324\n");
}

TEST(NumberDoubt, NumberRunsAreFoundWithTheirLettersAndDigits) {
  auto runs = invoice_number_runs("發票號碼：AB-12345678 統編 12345678 CD 8765432100 EF：87654321");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].characters, "AB12345678");
  EXPECT_EQ(runs[1].characters, "EF87654321");  // a run of ten digits is no number
  EXPECT_TRUE(invoice_number_runs("KM-0201182").empty());
}

TEST(LargePrint, ALineThatBeginsANumberWithoutHoldingOneIsTold) {
  struct Case {
    const char* line;
    std::optional<std::string> letters;
  };
  const Case cases[] = {
      {"AB-1234", "AB"},                            // digits washed out
      {"MN-  lope ag", "MN"},                       // every digit scrambled
      {"MN-", "MN"},
      {"TEL-0223", std::nullopt},                   // a word, not two letters
      {"AB-cd", std::nullopt},
      {"發票號碼 P5-82212529", ""},                 // a letter read as a digit
      {"發票號碼 5P-82212529", ""},
      {"$S-82212529", ""},                          // the letters read as a sign and one letter
      {"~82212529", ""},
      {"字軌號碼:0D6-35342775", ""},                // a stray digit before a letter read as a digit
      {"FRAG: jiN~97318693", ""},
      {"電話：02-82335234", std::nullopt},         // a telephone number, not a number's start
      {"發票號碼：PJ-82212529", std::nullopt},      // a whole number
      {"P5-822125", std::nullopt},                  // too few digits to be a number's
      {"統一編號：19903062", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(number_begun_in(c.line), c.letters) << c.line;
}

TEST(NumberDoubt, OnlyAMarkedTextWithASureNumberHoldsAnUndoubtedNumber) {
  // A reader stops trying once its text holds such a number: a doubted or missing one never stops it.
  struct Case {
    const char* text;
    bool undoubted;
  };
  const Case cases[] = {
      {"統一發票\nAB-12345678\n總計 90", true},
      {"統一發票\nAB-1234\xEF\xBF\xBD" "678\n", false},
      {"\xEF\xBF\xBD" "B-12345678\nCD-87654321", false},  // the consumer takes the first, doubted
      {"統編 12345678 總計 90", false},
      {"", false},
  };
  for (const auto& [text, undoubted] : cases) EXPECT_EQ(holds_undoubted_number(text), undoubted) << text;
}

TEST(NumberDoubt, ANumberSeenButNotReadGoesBeforeTheTaxIdsAsADoubtedNumber) {
  // The page showed a number's hyphen and digits without its letters, and the buyer's label and
  // tax id below it as a number; its row read alone found none.
  std::string text = unread_number_line() + "$S-89635286\n賣方 BA 50088967 買方 BA 71455886\n";
  EXPECT_FALSE(holds_undoubted_number(text)) << text;
  EXPECT_EQ(text.find(kDoubtMark), 0u);
  // Every letter and digit is marked, so no number of the line itself is taken.
  EXPECT_TRUE(invoice_number_runs(unread_number_line()).empty());
  std::size_t marks = 0;
  for (std::size_t at = text.find(kDoubtMark); at < text.find('\n'); at = text.find(kDoubtMark, at + 1)) ++marks;
  EXPECT_EQ(marks, 10u);
}

TEST(NumberDoubt, ABlankSymbolDoesNotUntraceTheNumberAfterIt) {
  // Tesseract gave a symbol of two spaces after the title; matched to the spaces of the item
  // lines below, it left the sure number between untraced, and so all of it doubted.
  std::string text = "統一發票\n\nAB-12345678\n\n品名         數量 金額";
  std::vector<ReadSymbol> symbols = symbols_of(text, 99);
  symbols.insert(symbols.begin() + 4, ReadSymbol{"  ", 95});
  EXPECT_EQ(mark_doubtful_numbers(text, symbols), text);
}

TEST(NumberDoubt, ANumberThatCannotBeTracedToItsSymbolsIsDoubted) {
  // Tesseract's symbols and its text disagree: the number's digits have no confidence of their own.
  std::string text = "KM-02011827";
  std::vector<ReadSymbol> symbols = {{"K", 99}, {"M", 99}};
  std::string marked = mark_doubtful_numbers(text, symbols);
  EXPECT_EQ(marked.rfind("KM-", 0), 0u) << marked;
  EXPECT_EQ(marked.find("02011827"), std::string::npos) << marked;
}

TEST(NumberDoubt, ACircledDigitInANumberIsDoubted) {
  // The consumer reads "①" as "1" and "⑫" as "12": such a digit of a number has no symbol
  // confidence behind it, so it is marked, one mark for each digit it stands for.
  const std::string mark(kDoubtMark);
  struct Case {
    const char* name;
    std::string text, marked;
  };
  const Case cases[] = {
      {"one circled digit", "AB-1234567\u2460", "AB-1234567" + mark},
      {"a circled ten stands for two digits", "AB-123456\u2469", "AB-123456" + mark + mark},
      {"a negative circled digit", "\u2776 AB-\u27762345678", "\u2776 AB-" + mark + "2345678"},
      {"a circled zero", "AB-\u24EA1234567 total", "AB-" + mark + "1234567 total"},
      {"outside a number it stays", "\u2460 \u7d05\u8336 35\nAB-12345678", "\u2460 \u7d05\u8336 35\nAB-12345678"},
      {"no circled digit", "CD-87654321", "CD-87654321"},
  };
  for (const auto& c : cases) {
    std::string marked = doubt_circled_digits(c.text);
    EXPECT_EQ(marked, c.marked) << c.name;
    EXPECT_FALSE(holds_undoubted_number(marked) && marked != c.text) << c.name;
  }
}

PixPtr png_pix(const std::string& png);

TEST(ReceiptReader, PrintInLinesThatWasNotMadeOutIsNeverGarbage) {
  // A page of printed lines read as almost nothing goes on with a number seen but not read, so
  // the receipt is checked by a person; a page without printed lines, or read well, does not.
  std::vector<std::string> lines(14, "AB-12345678 COFFEE 2 120 TOTAL 265");
  PixPtr printed = png_pix(kestrova::testing::text_png(lines, 1400, 1000));
  ASSERT_TRUE(printed);
  // A checked cloth: squares of a glyph's size, as near to each other across as down.
  PixPtr cloth(pixCreate(1400, 1000, 1));
  for (int y = 20; y + 20 < 1000; y += 40)
    for (int x = 20; x + 20 < 1400; x += 40) pixRasterop(cloth.get(), x, y, 20, 20, PIX_SET, nullptr, 0, 0);
  PixPtr blank(pixCreate(1400, 1000, 1));
  ReceiptPage on_print = prepare_receipt_page(printed.get());
  // Turned a quarter the wrong way by the page's axis (a ruled form's rules can do that): its
  // lines run down.
  ReceiptPage on_print_down;
  on_print_down.grey = turn_quarters(on_print.grey.get(), 1);
  on_print_down.binary = turn_quarters(on_print.binary.get(), 1);
  // A page far from the camera: few pieces of print of a countable size (two lines' worth).
  std::vector<std::string> few_lines(2, "AB-12345678 COFFEE 2 120 TOTAL 265");
  PixPtr far_print = png_pix(kestrova::testing::text_png(few_lines, 1400, 1000));
  ASSERT_TRUE(far_print);
  ReceiptPage on_far_print = prepare_receipt_page(far_print.get());
  // A dense page far from the camera and out of focus: print a few pixels high, joined into blobs
  // by one threshold for the page.
  PixPtr small(pixScale(printed.get(), 0.16f, 0.16f));
  PixPtr small_grey(small ? pixConvertTo8(small.get(), 0) : nullptr);
  PixPtr soft(small_grey ? pixBlockconvGray(small_grey.get(), nullptr, 2, 2) : nullptr);
  ASSERT_TRUE(soft);
  ReceiptPage on_small_print = prepare_receipt_page(soft.get());
  ReceiptPage on_cloth = prepare_receipt_page(cloth.get());
  // Small print set nearly as densely down as across (a far A4 page): each glyph's neighbours
  // across and down are near alike, as a cloth's squares are; on the paper alone it is print.
  ReceiptPage dense_on_paper;
  dense_on_paper.binary.reset(pixCreate(600, 400, 1));
  for (int y = 20; y + 30 < 400; y += 11)
    for (int x = 20; x + 30 < 600; x += 10)
      if ((x / 10) % 9 != 0) pixRasterop(dense_on_paper.binary.get(), x, y, 6, 7, PIX_SET, nullptr, 0, 0);
  dense_on_paper.straightened = true;
  ReceiptPage on_blank = prepare_receipt_page(blank.get());
  struct Case {
    const char* name;
    const ReceiptPage& page;
    std::string text;
    bool not_made_out;
  };
  const Case cases[] = {
      {"printed lines read as nothing", on_print, "", true},
      {"printed lines read as a few marks", on_print, "ui iu", true},
      {"printed lines read well", on_print, std::string(120, 'x'), false},
      {"printed lines whose number was read", on_print, "AB-12345678", false},
      {"printed lines with a doubted number", on_print, "AB-1234\xEF\xBF\xBD" "678", false},
      {"printed lines running down read as nothing", on_print_down, "", true},
      {"a few printed lines read as nothing", on_far_print, "", true},
      {"small soft print read as nothing", on_small_print, "", true},
      {"small dense print on the paper alone read as nothing", dense_on_paper, "", true},
      {"a checked cloth read as nothing", on_cloth, "", false},
      {"a blank page read as nothing", on_blank, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(print_not_made_out(c.text, c.page), c.not_made_out) << c.name;
}

using kestrova::testing::StartedEngines;

PixPtr png_pix(const std::string& png) {
  return PixPtr(pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size()));
}

std::string squeezed(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
  return text;
}

// A receipt on a dark table, turned and seen from the side, cropped to the upright rectangle
// around its corners as the front end crops.
PixPtr turned_tilted_crop(PIX* paper, double degrees, double far_shrink) {
  int pw = pixGetWidth(paper), ph = pixGetHeight(paper);
  int border = std::max(pw, ph) / 2;
  PixPtr table(pixCreate(pw + 2 * border, ph + 2 * border, 8));
  pixSetAllArbitrary(table.get(), 55);
  pixRasterop(table.get(), border, border, pw, ph, PIX_SRC, paper, 0, 0);
  double cx = border + pw / 2.0, cy = border + ph / 2.0, r = degrees * M_PI / 180;
  std::array<double, 8> from = {0, 0, double(pw), 0, double(pw), double(ph), 0, double(ph)};
  std::array<double, 8> to{};
  for (int i = 0; i < 4; ++i) {
    double x = from[2 * i] - pw / 2.0, y = from[2 * i + 1] - ph / 2.0;
    if (i < 2) x *= 1 - far_shrink;  // the far (top) edge looks narrower
    to[2 * i] = cx + x * std::cos(r) - y * std::sin(r);
    to[2 * i + 1] = cy + x * std::sin(r) + y * std::cos(r);
  }
  std::unique_ptr<PTA, void (*)(PTA*)> source(ptaCreate(4), [](PTA* p) { ptaDestroy(&p); });
  std::unique_ptr<PTA, void (*)(PTA*)> dest(ptaCreate(4), [](PTA* p) { ptaDestroy(&p); });
  for (int i = 0; i < 4; ++i) {
    ptaAddPt(source.get(), static_cast<float>(border + from[2 * i]), static_cast<float>(border + from[2 * i + 1]));
    ptaAddPt(dest.get(), static_cast<float>(to[2 * i]), static_cast<float>(to[2 * i + 1]));
  }
  PixPtr photo(pixProjectivePtaGray(table.get(), dest.get(), source.get(), 55));
  double left = to[0], right = to[0], top = to[1], bottom = to[1];
  for (int i = 1; i < 4; ++i) {
    left = std::min(left, to[2 * i]), right = std::max(right, to[2 * i]);
    top = std::min(top, to[2 * i + 1]), bottom = std::max(bottom, to[2 * i + 1]);
  }
  std::unique_ptr<BOX, void (*)(BOX*)> box(
      boxCreate(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                static_cast<int>(bottom - top)),
      [](BOX* b) { boxDestroy(&b); });
  return PixPtr(pixClipRectangle(photo.get(), box.get(), nullptr));
}

TEST(ReceiptReader, APaperTurnedAndSeenFromTheSideIsReadUpright) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  PixPtr printed = png_pix(kestrova::testing::text_png(
      {"UNIFORM INVOICE", "KM-02011827", "2026-12-14 10:32:05", "COFFEE      2    120", "SANDWICH    1     85",
       "WATER       3     60", "TOTAL            265", "THANK YOU"},
      900, 640));
  PixPtr paper(pixConvertTo8(printed.get(), 0));
  // Paper a little grey under the light, the print dark.
  pixGammaTRC(paper.get(), paper.get(), 1.0f, -40, 255);
  for (double degrees : {-20.0, 16.0, 18.0}) {
    PixPtr crop = turned_tilted_crop(paper.get(), degrees, 0.15);
    ReadingTrace trace;
    ReceiptReading reading = read_receipt(engines.reading(), crop.get(), &trace);
    ASSERT_EQ(reading.failure, ReceiptReading::Failure::None) << degrees;
    EXPECT_TRUE(trace.straightened) << degrees;
    std::string text = squeezed(reading.text);
    EXPECT_NE(text.find("KM-02011827"), std::string::npos) << degrees << "°: " << reading.text;
    EXPECT_NE(text.find("SANDWICH"), std::string::npos) << degrees << "°: " << reading.text;
    EXPECT_NE(text.find("WATER360"), std::string::npos) << degrees << "°: " << reading.text;
  }
}

// The page's reading can join the line below a number into its words, and the number's box takes
// the line in: read alone as one line the two make no number, and the page's wrong digit would
// stand unchecked. Read as a block, the number's own line disputes it, and the Latin engine's
// third reading of the block settles it.
TEST(NumberReread, ABoxThatTookInTheLineBelowIsReadAsABlock) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  PixPtr printed = png_pix(kestrova::testing::text_png({"GB-88380332", "2025-01-06 09:33:04"}, 700, 200));
  PixPtr page(pixConvertTo8(printed.get(), 0));
  PixPtr ink(pixConvertTo1(page.get(), 128));
  BOX* both = nullptr;
  ASSERT_EQ(pixClipToForeground(ink.get(), nullptr, &both), 0);
  l_int32 x = 0, y = 0, w = 0, h = 0;
  boxGetGeometry(both, &x, &y, &w, &h);
  boxDestroy(&both);
  const NumberSighting sighting{"GB88380382", x, y, w, h, h};
  ReadingBudget budget(double(pixGetWidth(page.get())) * pixGetHeight(page.get()), ReadingBudget::Clock::now());
  std::vector<NumberReread> rereads = reread_numbers(*engines.page, *engines.latin, budget, page.get(), {sighting});
  ASSERT_EQ(rereads.size(), 1u);
  EXPECT_EQ(rereads[0].second, "GB88380332");
  EXPECT_EQ(rereads[0].third, "GB88380332");
}

TEST(ReceiptReader, AStripWiderThanTesseractTakesIsRead) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  PixPtr strip = png_pix(kestrova::testing::text_png(
      {std::string(60, ' ') + "KM-02011827 TOTAL 265 " + std::string(40, ' ') + "THANK YOU"}, 16000, 200));
  ReadingTrace trace;
  ReceiptReading reading = read_receipt(engines.reading(), strip.get(), &trace);
  ASSERT_EQ(reading.failure, ReceiptReading::Failure::None);
  std::string text = squeezed(reading.text);
  EXPECT_NE(text.find("KM-02011827"), std::string::npos) << reading.text;
  EXPECT_NE(text.find("THANKYOU"), std::string::npos) << reading.text;
}

// A reading cut short answers with the best it has: a page's pass still running at the reading's
// stop is cut there, and is no failure of the engine.
TEST(ReceiptReader, APassRunningAtTheStopIsCutAndTheReadingStillAnswers) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  PixPtr printed = png_pix(kestrova::testing::text_png({"KM-02011827", "2025-01-06 09:33:04", "TOTAL 265"}, 700, 300));
  ReadingTrace trace;
  ReceiptReading reading = read_receipt(engines.reading(), printed.get(), &trace, std::chrono::milliseconds(0));
  ASSERT_EQ(reading.failure, ReceiptReading::Failure::None);
  ASSERT_FALSE(trace.attempts.empty());
  EXPECT_EQ(trace.attempts.front().confidence, 0);
  EXPECT_EQ(squeezed(reading.text).find("KM-02011827"), std::string::npos) << reading.text;

  ReceiptReading in_time = read_receipt(engines.reading(), printed.get());
  EXPECT_NE(squeezed(in_time.text).find("KM-02011827"), std::string::npos) << in_time.text;
}

// Texture (gravel, carpet, a sensor's noise) breaks into pieces by the ten thousand, and
// Tesseract's paragraphs of them as sparse text grow much faster than their number.
TEST(ReceiptReader, APageOfTextureIsNeverReadAsSparseText) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  PixPtr noise(pixCreate(2000, 1500, 8));
  std::mt19937 random(7);
  std::uniform_int_distribution<int> grey(0, 255);
  for (int y = 0; y < 1500; ++y)
    for (int x = 0; x < 2000; ++x) pixSetPixel(noise.get(), x, y, static_cast<l_uint32>(grey(random)));
  ReadingTrace trace;
  ReceiptReading reading = read_receipt(engines.reading(), noise.get(), &trace);
  ASSERT_EQ(reading.failure, ReceiptReading::Failure::None);
  EXPECT_GT(trace.glyphs, 8000);
  EXPECT_TRUE(std::none_of(trace.attempts.begin(), trace.attempts.end(),
                           [](const ReadingAttempt& a) { return a.page_mode == tesseract::PSM_SPARSE_TEXT; }));
}

}  // namespace
}  // namespace kestrova::platform
