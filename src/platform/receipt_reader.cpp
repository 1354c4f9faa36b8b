#include "platform/receipt_reader.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string_view>

#include <tesseract/ocrclass.h>

#include "platform/end_up_rows.h"
#include "platform/large_print.h"
#include "platform/number_doubt.h"
#include "platform/number_reread.h"
#include "platform/page_orientation.h"
#include "platform/receipt_page.h"

namespace kestrova::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A first reading this sure of its words is kept without trying another.
constexpr int kConfidentReading = 70;
// A page with fewer glyph pieces has too little print to tell which end is up.
constexpr int kLeastGlyphsToTurn = 24;
// Print read upside down leaves Tesseract this unsure of its words or more; below it, the page is
// read half a turn round too and the surer reading says which end is up.
constexpr int kSureOfEndUp = 60;
// The page half a turn round is read at most this much larger than the photo: a small photo's
// print grown for the first reading would make the two readings cost several plain passes. A
// reading surer than the first even at that size is of the end that is up.
constexpr double kEndUpGrowth = 1.5;
// A page of this many glyph pieces is never read as sparse text: Tesseract's paragraphs over so many
// pieces grow much faster than their number (a 12-megapixel photo of noise read as sparse text took
// five minutes, most of it finding paragraphs after the words, where the pass's stop does not
// reach), and the densest receipt shows about 1,100.
constexpr int kMostSparsePieces = 8000;

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Candidate {
  std::string text;
  ReadingScore score;
  std::vector<ReadSymbol> symbols;
  std::vector<NumberSighting> numbers;
  std::vector<PrintRow> begun_numbers;  // rows that begin a number without holding one
  PIX* page = nullptr;  // the page it was read on
};

std::vector<ReadSymbol> read_symbols(tesseract::TessBaseAPI& api) {
  std::vector<ReadSymbol> symbols;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return symbols;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_SYMBOL));
    if (text) symbols.push_back({text.get(), it->Confidence(tesseract::RIL_SYMBOL)});
  } while (it->Next(tesseract::RIL_SYMBOL));
  return symbols;
}

// One pass over a page. Words still being recognised at the reading's wall-clock stop are not
// waited for (a large page of texture, gravel, carpet or a sensor's noise, has words by the
// thousand): the pass reads as nothing, and the reading answers with the best it has.
std::optional<Candidate> read_once(tesseract::TessBaseAPI& api, const ReadingBudget& budget, PIX* page, double growth,
                                   tesseract::PageSegMode mode, ReceiptReading::Failure& failure,
                                   ReadingTrace* trace) {
  auto start = Clock::now();
  api.SetPageSegMode(mode);
  api.SetImage(page);
  api.SetSourceResolution(300);
  tesseract::ETEXT_DESC monitor;
  monitor.end_time = budget.stop();
  if (api.Recognize(&monitor) != 0) {
    if (monitor.deadline_exceeded()) {
      api.Clear();
      if (trace != nullptr) trace->attempts.push_back({mode, 0, since(start), growth});
      return Candidate{};
    }
    failure = ReceiptReading::Failure::Recognise;
    return std::nullopt;
  }
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  if (!text) {
    failure = ReceiptReading::Failure::Text;
    return std::nullopt;
  }
  std::string_view read(text.get());
  Candidate candidate;
  candidate.score.empty = read.find_first_not_of(" \t\r\n") == std::string_view::npos;
  // Tesseract can be sure of an empty page.
  candidate.score.confidence = candidate.score.empty ? 0 : api.MeanTextConf();
  candidate.text = std::string(read);
  candidate.score.holds_number = !invoice_number_runs(candidate.text).empty();
  if (!candidate.score.empty) candidate.symbols = read_symbols(api), candidate.numbers = sight_numbers(api),
                               candidate.begun_numbers = begun_number_rows(api);
  if (trace != nullptr) trace->attempts.push_back({mode, candidate.score.confidence, since(start), growth});
  return candidate;
}

// A candidate's text with the letters and digits of its numbers that Tesseract or a second
// reading doubted marked: up to its first sure number, which the consumer takes, and in every
// number, for a number moved before the others.
struct MarkedText {
  std::string until_sure;
  std::string every_number;
};

MarkedText marked_text(ReadingEngines engines, ReadingBudget& budget, const Candidate& candidate, ReadingTrace* trace) {
  auto start = Clock::now();
  std::vector<NumberReread> rereads =
      reread_numbers(engines.page, engines.latin, budget, candidate.page, candidate.numbers);
  if (trace != nullptr && !rereads.empty()) trace->attempts.push_back({tesseract::PSM_SINGLE_LINE, 0, since(start)});
  return {mark_doubtful_numbers(candidate.text, candidate.symbols, rereads),
          mark_doubtful_numbers(candidate.text, candidate.symbols, rereads, kLeastNumberSymbolConfidence,
                                RunsMarked::Every)};
}

// The lines of the marked text that hold a number in the text as read (marking changes bytes
// within a line, never the lines), each ending in a newline.
std::string number_lines(std::string_view text, std::string_view marked) {
  std::vector<std::size_t> wanted;
  for (const NumberRun& run : invoice_number_runs(text)) {
    auto line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(run.begin), '\n'));
    if (wanted.empty() || wanted.back() != line) wanted.push_back(line);
  }
  std::string lines;
  std::size_t index = 0, start = 0;
  while (start <= marked.size() && !wanted.empty()) {
    std::size_t end = std::min(marked.find('\n', start), marked.size());
    if (std::find(wanted.begin(), wanted.end(), index) != wanted.end()) {
      lines.append(marked.substr(start, end - start)).push_back('\n');
    }
    start = end + 1, ++index;
  }
  return lines;
}

// The receipt's number is printed larger than what a reading can take for one (a seller's or
// buyer's tax id behind a label read as two letters): when the first number the reading holds is
// clearly smaller than another, the largest is the one the text puts first. Their sizes are their
// digits': a label's glyphs read into a tax id's letters are taller than its print. Nothing when
// the reading holds no number, or its runs and sightings do not pair up.
std::optional<std::size_t> taken_number(const Candidate& read) {
  constexpr double kClearlyLarger = 1.25;
  if (read.numbers.empty() || invoice_number_runs(read.text).size() != read.numbers.size()) return std::nullopt;
  auto largest = std::max_element(read.numbers.begin(), read.numbers.end(),
                                  [](const NumberSighting& a, const NumberSighting& b) { return a.digits_height < b.digits_height; });
  if (largest->digits_height < kClearlyLarger * read.numbers.front().digits_height) return 0;
  return static_cast<std::size_t>(largest - read.numbers.begin());
}

// The marked text with the line of the number it takes first (above) before it.
std::string largest_number_first(const Candidate& read, MarkedText marks) {
  std::string& marked = marks.until_sure;
  std::optional<std::size_t> taken = taken_number(read);
  if (!taken || *taken == 0) return marked;
  const NumberRun& run = invoice_number_runs(read.text)[*taken];
  auto line = std::count(read.text.begin(), read.text.begin() + static_cast<std::ptrdiff_t>(run.begin), '\n');
  // Marking changes bytes within a line, never the lines.
  const std::string& every = marks.every_number;
  std::size_t start = 0;
  for (; line > 0 && start != std::string::npos; --line) {
    start = every.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return marked;
  std::size_t end = std::min(every.find('\n', start), every.size());
  return every.substr(start, end - start) + '\n' + marked;
}

// A number the text takes that is printed clearly smaller than rows of large print above it is a
// tax id behind a label read as two letters, the receipt's own row read as noise: those rows are
// read alone, and the numbers they hold go first. Rows that hold none (an A4 invoice's title
// above its small-print number) change nothing.
std::string large_print_numbers_above(tesseract::TessBaseAPI& api, ReadingBudget& budget, const Candidate& read,
                                      const ReceiptPage& on) {
  constexpr double kClearlyLarger = 1.5;
  std::optional<std::size_t> taken = taken_number(read);
  if (!taken || !on.binary || on.grey.get() != read.page) return {};
  const NumberSighting& number = read.numbers[*taken];
  std::vector<PrintRow> above;
  for (const PrintRow& row : large_print_rows(on.binary.get()))
    if (row.y + row.height <= number.y && row.height >= kClearlyLarger * number.digits_height) above.push_back(row);
  return above.empty() ? std::string() : read_large_print_numbers(api, budget, read.page, above);
}

}  // namespace

bool holds_date(std::string_view text) {
  // A year, month and day ("2026-01-09", "2026/1/9") or a period's year ("115年").
  static const std::regex kDate(R"((\d{4}[-/.]\d{1,2}[-/.]\d{1,2})|(\d{2,3}\s?年))");
  return std::regex_search(text.begin(), text.end(), kDate);
}

bool holds_receipt_words(std::string_view text) {
  static constexpr std::string_view kWords[] = {"發票", "統一編號", "有限公司", "證明聯", "隨機碼", "總計"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

bool print_not_made_out(std::string_view text, const ReceiptPage& page) {
  // Pieces of print a page must show to count as printed (a few lines' worth: a page far from the
  // camera shows few pieces of countable size); fewer read than a quarter of them is a reading
  // that lost most of it (a Chinese glyph is one to three pieces, a digit one). They are counted on
  // the page as it was read, grown: on the photo, print a few pixels high is too small to count.
  constexpr int kLeastPrintPieces = 24;
  constexpr int kPiecesPerReadSymbol = 4;
  if (!invoice_number_runs(text).empty() || text.find(kDoubtMark) != std::string_view::npos) return false;
  int symbols = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80 && c != ' ' && c != '\t' && c != '\r' && c != '\n') ++symbols;
  }
  // A patterned cloth's squares are glyph-shaped too, but do not stand in lines; print does,
  // whichever way the page was turned.
  PiecesOf pieces_of = page.straightened ? PiecesOf::PaperOnly : PiecesOf::PaperAndTable;
  auto unread_print_in = [&](PIX* binary) {
    if (binary == nullptr) return false;
    int pieces = glyph_pieces(binary);
    return pieces >= kLeastPrintPieces && symbols * kPiecesPerReadSymbol < pieces && stands_in_lines(binary, pieces_of);
  };
  if (unread_print_in(page.binary.get())) return true;
  // The page's one threshold joins small print (a page far from the camera) into blobs of no
  // glyph's shape, where a threshold set by each pixel's neighbourhood keeps it apart (and loses
  // faded print, which the page's threshold keeps).
  if (!page.grey) return false;
  PixPtr local = local_threshold(page.grey.get());
  return unread_print_in(local.get());
}

namespace {

// A reading of upright print, however unsure: a receipt's own words (small print grown several
// times over reads at low confidence), or a number or date read sure. Print upside down or on its
// side can still read sure where rules and boxes read as glyphs ("日目日").
bool shows_upright_print(const Candidate& read) {
  return holds_receipt_words(read.text) ||
         (read.score.confidence >= kSureOfEndUp && (read.score.holds_number || holds_date(read.text)));
}

}  // namespace

bool reading_wins(const ReadingScore& candidate, const ReadingScore& best) {
  if (candidate.empty != best.empty) return !candidate.empty;
  if (candidate.holds_number != best.holds_number) return candidate.holds_number;
  return candidate.confidence > best.confidence;
}

ReceiptReading read_receipt(ReadingEngines engines, PIX* photo, ReadingTrace* trace,
                            ReadingBudget::Clock::duration most_time) {
  tesseract::TessBaseAPI& api = engines.page;
  auto start = Clock::now();
  ReadingBudget budget(double(pixGetWidth(photo)) * pixGetHeight(photo), start, most_time);
  ReceiptPage page = prepare_receipt_page(photo);
  auto trace_page = [&] {
    if (trace == nullptr) return;
    trace->skew_degrees = page.skew_degrees, trace->skew_confidence = page.skew_confidence;
    trace->turned_degrees = page.turned_degrees, trace->straightened = page.straightened;
    trace->scale = page.scale, trace->glyphs = page.glyphs, trace->growth = page.growth;
    trace->quarter_turns = page.quarter_turns;
  };
  if (trace != nullptr) trace->preparation_milliseconds = since(start);
  trace_page();
  // Which end is up is told by the readings themselves: upside-down print is read as other
  // glyphs, and Tesseract is unsure of them. A reading unsure enough for that is tried again on
  // the page half a turn round, and the surer of the two says which end is up.
  // A sure reading can still be of print upside down where rules and boxes read as glyphs
  // ("日目日"): a reading that holds neither a number nor a date is not taken for upright either.
  // One that holds a receipt's own words is of upright print however unsure it is (small print
  // grown several times over reads at low confidence).
  bool end_settled = false;  // told by the page's rows of large print
  auto could_be_upside_down = [&](const Candidate& read) {
    return !end_settled && !shows_upright_print(read) && page.glyphs >= kLeastGlyphsToTurn && page.grey;
  };
  auto turn_page = [&] {
    page = turned_half(page);
    if (trace != nullptr) trace->end_up_turned = !trace->end_up_turned;
    trace_page();
  };
  ReceiptReading reading;
  // A grown page read the wrong end up first loses a grown pass (and a page whose lines ran down
  // lies either way as often): its rows of large print say which end is up before any pass. A
  // page they find the other end up is read at the size the page half a turn round always was;
  // once they have settled it, the readings' doubt does not turn it again.
  if (page.growth > kEndUpGrowth) {
    auto rows_start = Clock::now();
    ReadingBudget rows_budget = budget.apart();
    PageEnd end = page_end_from_rows(api, rows_budget, page.grey.get(), page.binary.get());
    if (trace != nullptr) trace->attempts.push_back({tesseract::PSM_SINGLE_LINE, 0, since(rows_start)});
    if (end == PageEnd::Down) {
      page = turned_half(page, kEndUpGrowth);
      if (trace != nullptr) trace->end_up_turned = true;
      trace_page();
    }
    end_settled = end != PageEnd::Unknown;
  }
  PIX* page_grey = page.grey ? page.grey.get() : photo;

  // A page dense with small print (an A4 invoice) costs a plain pass many times over when every
  // line is read, and its layout analysis can take the block of large print (number, period) for
  // a picture and drop it. Its large print is read first, at half size (a quarter of the pixels),
  // where it has the size the small print had and the small print is too small to be taken for
  // lines: a number read there and not doubted is what the reading is for, and the small print
  // is left unread.
  std::optional<Candidate> large;
  std::string large_marked;
  PixPtr half;
  if (page.glyphs >= kDensePageGlyphs) {
    auto scale = static_cast<float>(kLargePrintScale);
    half.reset(pixScale(page_grey, scale, scale));
    if (half) {
      double growth = page.growth * kLargePrintScale * kLargePrintScale;
      budget.spend_page(growth);
      large = read_once(api, budget, half.get(), growth, tesseract::PSM_AUTO, reading.failure, trace);
      if (!large) return reading;
      if (could_be_upside_down(*large) && budget.affords_end_up(growth)) {
        PixPtr other = turn_quarters(half.get(), 2);
        budget.spend_end_up(growth);
        auto turned = other ? read_once(api, budget, other.get(), growth, tesseract::PSM_AUTO, reading.failure, trace) : std::nullopt;
        if (other && !turned) return reading;
        if (turned && reading_wins(turned->score, large->score)) {
          large = std::move(turned), half = std::move(other);
          turn_page();
          page_grey = page.grey.get();
        }
      }
      large->page = half.get();
      if (!large->numbers.empty()) {
        large_marked = marked_text(engines, budget, *large, trace).until_sure;
        if (holds_undoubted_number(large_marked)) {
          if (trace != nullptr) {
            trace->chosen = 0, trace->pages = budget.pages(), trace->lines = budget.lines();
            trace->end_up_growth = budget.end_up();
          }
          reading.text = std::move(large_marked);
          return reading;
        }
      }
    }
  }

  std::optional<Candidate> best;
  MarkedText best_marked;  // the best reading's text with its doubted numbers marked
  int chosen = -1, attempt = large ? 1 : 0;
  auto affordable = [&](const ReceiptPage& on) { return budget.affords_page(on.growth); };
  // Which allowance a pass is charged to, and whether its reading must also show upright print
  // to be kept (a page laid another way than its lines said).
  enum class Charge { Page, EndUp };
  enum class Keep { IfBetter, IfBetterAndUpright };
  auto consider = [&](const ReceiptPage& on, tesseract::PageSegMode mode, Charge charge = Charge::Page,
                      Keep keep = Keep::IfBetter) {
    PIX* grey = on.grey ? on.grey.get() : photo;
    if (charge == Charge::EndUp) budget.spend_end_up(on.growth);
    else budget.spend_page(on.growth);
    auto candidate = read_once(api, budget, grey, on.growth, mode, reading.failure, trace);
    if (!candidate) return false;
    candidate->page = grey;
    bool upright = keep == Keep::IfBetter || shows_upright_print(*candidate);
    if (!best || (upright && reading_wins(candidate->score, best->score))) {
      best = std::move(candidate), chosen = attempt;
      best_marked = best->score.empty ? MarkedText{best->text, best->text} : marked_text(engines, budget, *best, trace);
    }
    ++attempt;
    return true;
  };
  // A reading is tried again only while it is unsure of its words, or begins a number it could
  // not read, and holds no number that Tesseract and a second reading both stand by: another pass
  // cannot make such a number surer.
  auto unsure = [&] {
    bool number_lost = best->numbers.empty() && !best->begun_numbers.empty();
    return (best->score.confidence < kConfidentReading || number_lost) && !holds_undoubted_number(best_marked.until_sure);
  };
  // Still unsure, and the lines still slant (a table's pattern beside a paper whose outline was
  // not found led the skew estimate, or Leptonica was unsure of it): the page levelled.
  auto try_levelled = [&](const ReceiptPage& on, ReceiptPage& kept) {
    if (!unsure()) return true;
    auto levelled = levelled_by_glyphs(on, budget.pages_left());
    if (!levelled) return true;
    PIX* before = best->page;
    if (!consider(*levelled, tesseract::PSM_AUTO)) return false;
    if (best->page != before) {
      kept = std::move(*levelled);
      trace_page();
    }
    return true;
  };
  if (!consider(page, tesseract::PSM_AUTO)) return reading;
  // Before which end is up is asked: a slanting page's layout can read nothing either way up, and
  // the reading of the other end then wins by its noise.
  if (!try_levelled(page, page)) return reading;
  // The lines' axis was not told, and the reading is unsure and shows no upright print: the paper
  // may lie a quarter turn off. Which way it lies is the end-up allowance's to pay for: the page a
  // quarter turn round (levelled, when its lines still slant: a paper turned past a quarter) is
  // read, and half a turn from it; one whose reading wins and shows upright print is kept.
  if (!large && page.axis_unknown && page.glyphs >= kLeastGlyphsToTurn && unsure() && !shows_upright_print(*best)) {
    ReceiptPage across = prepare_receipt_page(photo, PaperOutline::Straighten, page.quarter_turns + 1);
    if (auto levelled = levelled_by_glyphs(across, budget.end_up_left())) across = std::move(*levelled);
    if (across.grey && budget.affords_end_up(across.growth)) {
      PIX* before = best->page;
      if (!consider(across, tesseract::PSM_AUTO, Charge::EndUp, Keep::IfBetterAndUpright)) return reading;
      if (best->page != before) {
        page = std::move(across);
        trace_page();
      } else if (budget.affords_end_up(std::min(across.growth, kEndUpGrowth))) {
        ReceiptPage other = turned_half(across, kEndUpGrowth);
        if (!consider(other, tesseract::PSM_AUTO, Charge::EndUp, Keep::IfBetterAndUpright)) return reading;
        if (best->page != before) {
          page = std::move(other);
          trace_page();
        }
      }
    }
  }
  if (!large && could_be_upside_down(*best) && budget.affords_end_up(std::min(page.growth, kEndUpGrowth))) {
    ReceiptPage other = turned_half(page, kEndUpGrowth);
    PIX* as_it_lies = best->page;
    if (!consider(other, tesseract::PSM_AUTO, Charge::EndUp)) return reading;
    if (best->page != as_it_lies) {
      page = std::move(other);
      best->page = page.grey.get();
      if (trace != nullptr) trace->end_up_turned = true;
      trace_page();
    }
  }
  // Unsure of a straightened page: the outline may have been wrong (a thumb on the edge, a cloth
  // joined to it), and the paper as it lies may read better.
  std::optional<ReceiptPage> lying;
  if (unsure() && page.straightened) {
    lying = prepare_receipt_page(photo, PaperOutline::Keep, page.quarter_turns);
    if (affordable(*lying) && !consider(*lying, tesseract::PSM_AUTO)) return reading;
  }
  auto page_of_best = [&]() -> const ReceiptPage& { return lying && best->page == lying->grey.get() ? *lying : page; };
  if (lying && best->page == lying->grey.get() && !try_levelled(*lying, page)) return reading;
  // Still unsure: the layout may have split the lines; read the better page as sparse text.
  const ReceiptPage& better = page_of_best();
  if (unsure() && better.glyphs <= kMostSparsePieces && affordable(better) &&
      !consider(better, tesseract::PSM_SPARSE_TEXT)) {
    return reading;
  }
  if (trace != nullptr) trace->chosen = chosen;
  reading.text = largest_number_first(*best, std::move(best_marked));
  // The whole page's reading holds no number: the numbers of its large print go before it.
  if (large && best->numbers.empty() && !large->numbers.empty()) {
    reading.text = number_lines(large->text, large_marked) + reading.text;
  }
  // A row that begins a number above the first one the reading holds: the number whose letters
  // or digits were lost is the receipt's, and the one below it a seller's or buyer's tax id
  // behind labels read as letters. The row is read alone; when that finds no number, a number
  // of doubted letters and digits goes first, so the one below is never taken for it.
  if (!best->numbers.empty() && page.grey) {
    std::vector<PrintRow> above;
    for (const PrintRow& row : best->begun_numbers)
      if (row.y + row.height <= best->numbers.front().y) above.push_back(row);
    if (!above.empty()) {
      auto rows_start = Clock::now();
      std::string numbers = read_large_print_numbers(api, budget, best->page, above);
      if (numbers.empty()) numbers = unread_number_line();
      reading.text = numbers + reading.text;
      if (trace != nullptr) trace->attempts.push_back({tesseract::PSM_SINGLE_LINE, 0, since(rows_start)});
    } else {
      auto rows_start = Clock::now();
      reading.text = large_print_numbers_above(api, budget, *best, page_of_best()) + reading.text;
      if (trace != nullptr) trace->attempts.push_back({tesseract::PSM_SINGLE_LINE, 0, since(rows_start)});
    }
  }
  // Still no number, doubted or not: the rows that begin one (glare washed out digits) and the
  // rows of large print (a header the layout dropped) are read alone, each at its own threshold.
  if (invoice_number_runs(reading.text).empty() && reading.text.find(kDoubtMark) == std::string::npos &&
      page.binary && page.grey) {
    auto rows_start = Clock::now();
    std::string numbers;
    if (!best->begun_numbers.empty()) numbers = read_large_print_numbers(api, budget, best->page, best->begun_numbers);
    if (numbers.empty()) {
      numbers = read_large_print_numbers(api, budget, page.grey.get(), large_print_rows(page.binary.get()));
    }
    // Nor there: the page may lie the other end up, its readings both ways too unsure to tell
    // (print too small for the layout either way); its rows of large print are read half a turn round.
    if (numbers.empty() && page.glyphs >= kLeastGlyphsToTurn) {
      ReceiptPage other = turned_half(page);
      if (other.grey && other.binary) {
        numbers = read_large_print_numbers(api, budget, other.grey.get(), large_print_rows(other.binary.get()));
      }
    }
    reading.text = numbers + reading.text;
    if (trace != nullptr) trace->attempts.push_back({tesseract::PSM_SINGLE_LINE, 0, since(rows_start)});
  }
  // Print in lines that the reader could not make out is a receipt for a person to check, never
  // garbage to be discarded: it goes with a number seen but not read.
  if (print_not_made_out(reading.text, page)) reading.text = unread_number_line() + reading.text;
  reading.text = doubt_circled_digits(labelled_number_first(reading.text));
  if (trace != nullptr) trace->pages = budget.pages(), trace->lines = budget.lines(), trace->end_up_growth = budget.end_up();
  return reading;
}

}  // namespace kestrova::platform
