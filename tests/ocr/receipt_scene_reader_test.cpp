// The reader with the real engine on generated photos of the conditions that broke it: a paper
// turned on a striped or gingham cloth whose pattern touches its edge, a thumb on it, a shadow
// and glare that cut its outline, glare over the number, a crease through a capital, and dense
// A4 pages of small print, which must stay within a bounded page size and pixels read.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "core/json_strict.h"
#include "platform/number_doubt.h"
#include "platform/receipt_page.h"
#include "platform/receipt_reader.h"
#include "started_engine.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

using kestrova::testing::StartedEngines;

struct Scene {
  PixPtr crop;
  std::string invoice_number;  // as printed, with its hyphen
};

// One scene of the generator (standard set below 1000, the hard set and the other blocks from
// it): its crop and printed number.
Scene generated_scene(const testing::TempDir& folder, int scene) {
  auto run = testing::run_process({KESTROVA_RECEIPT_SCENES, folder.path().string(), "--set",
                                   scene < 1000 ? "standard" : "hard", "--first", std::to_string(scene),
                                   "--count", "1"},
                                  {}, "", 600);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto manifest = parse_json_strict(testing::read_file(folder / "scenes.json"));
  if (!manifest || manifest->empty() || !(*manifest)[0]["invoiceNumber"].is_string()) return {};
  std::string crop = (folder / (std::to_string(scene) + ".crop.jpg")).string();
  return {PixPtr(pixRead(crop.c_str())), (*manifest)[0]["invoiceNumber"].get<std::string>()};
}

std::string without_hyphen(std::string number) {
  std::erase(number, '-');
  return number;
}

// The reading's first invoice number is the scene's printed one.
::testing::AssertionResult reads_printed_number(const ReceiptReading& reading, const Scene& scene) {
  std::vector<NumberRun> numbers = invoice_number_runs(reading.text);
  if (numbers.empty()) return ::testing::AssertionFailure() << "no number in: " << reading.text;
  if (numbers.front().characters != without_hyphen(scene.invoice_number)) {
    return ::testing::AssertionFailure() << numbers.front().characters << " for " << scene.invoice_number << " in: "
                                         << reading.text;
  }
  return ::testing::AssertionSuccess();
}

struct SceneCase {
  int scene;
  const char* condition;
};

struct SceneReading {
  Scene scene;
  ReceiptReading reading;
  ReadingTrace trace;
};

// A generated scene's crop read, with where the reading's passes went.
SceneReading read_generated(platform::ReadingEngines engines, int scene) {
  testing::TempDir folder;
  SceneReading read{generated_scene(folder, scene), {}, {}};
  if (read.scene.crop) read.reading = read_receipt(engines, read.scene.crop.get(), &read.trace);
  return read;
}

// Each scene's crop read: its printed number first, the passes within the reading's budget.
void expect_each_reads_its_number(platform::ReadingEngines engines, std::initializer_list<SceneCase> cases) {
  for (const auto& [scene, condition] : cases) {
    SCOPED_TRACE(condition);
    auto [generated, reading, trace] = read_generated(engines, scene);
    ASSERT_TRUE(generated.crop) << scene;
    ASSERT_EQ(reading.failure, ReceiptReading::Failure::None) << scene;
    EXPECT_TRUE(reads_printed_number(reading, generated)) << scene;
    EXPECT_LE(trace.pages, ReadingBudget::kMostPages + 0.01) << scene;
    EXPECT_LE(trace.end_up_growth, ReadingBudget::kMostEndUp + 0.01) << scene;
  }
}

TEST(ReceiptSceneReader, ATurnedReceiptOnAPatternedClothReadsItsNumber) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  const SceneCase cases[] = {
      {1014, "cash-register invoice turned 11–12° on a red gingham, 1296×972"},
      {1016, "the same on a striped cloth"},
      {1024, "a thumb on the paper's edge, on gingham: skin and cloth are not paper"},
      {1021, "glare beside the number and a shadow: the outline's corner is cut off, 2592×1944"},
      {1055, "a dense A4 page whose large print the layout drops: read first at half size"},
      {1013, "a dense A4 page on gingham whose header the layout takes for a picture: its large print rows"},
      {1020, "glare over the number washes its digits out for the page's threshold: the row that begins it"},
      {1104, "glare over the number's last digits, lost to the row's box too: read as wide as a number, in tiles"},
      {1132, "glare over the number's middle joins its line to the date's: the row is the number's word"},
      {1188, "glare over the number's middle splits its large print in two: one row across the gap"},
  };
  for (const auto& [scene, condition] : cases) {
    SCOPED_TRACE(condition);
    auto [generated, reading, trace] = read_generated(engines.reading(), scene);
    ASSERT_TRUE(generated.crop) << scene;
    ASSERT_EQ(reading.failure, ReceiptReading::Failure::None) << scene;
    EXPECT_TRUE(trace.straightened) << scene;
    for (const auto& attempt : trace.attempts) {
      if (attempt.page_mode != tesseract::PSM_SINGLE_LINE) {
        EXPECT_LE(attempt.growth, kMostPageGrowth + 0.01) << scene;
      }
    }
    EXPECT_TRUE(reads_printed_number(reading, generated)) << scene;
    // The page passes, the page read the other end up, and the lines a number was checked on,
    // within the budget.
    EXPECT_LE(trace.pages, ReadingBudget::kMostPages + 0.01) << scene;
    EXPECT_LE(trace.end_up_growth, ReadingBudget::kMostEndUp + 0.01) << scene;
    EXPECT_LE(trace.lines, ReadingBudget::kMostLines + 0.01) << scene;
  }
}

// A page of small print is read once at the end that is up: grown three times over, a pass of the
// wrong end costs several plain passes. Its rows of large print, read alone both ways, turn a page
// lying the other end up (or a quarter turn the way its lines' direction does not tell) before
// any pass, and an unsure reading of upright small print (one that holds the receipt's own words)
// is not read again the other end up.
TEST(ReceiptSceneReader, AGrownPageIsReadOnceAtTheEndThatIsUp) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  struct EndCase {
    int scene;
    const char* condition;
    bool lies_other_end_up;
  };
  const EndCase cases[] = {
      {2263, "an A4 page far from the camera, a quarter turn to the left, 2592×1944", false},
      {2270, "a dense A4 page a quarter turn to the left, 1920×1080", false},
      {2010, "an A4 page upside down, turned and tilted, 1296×972", true},
      {2021, "an A4 page a quarter turn to the right on gingham, a thumb on it, 1920×1080", true},
      {2245, "an A4 form a quarter turn to the right on stripes, a stamp on it, 1920×1080", true},
  };
  for (const auto& [scene, condition, lies_other_end_up] : cases) {
    SCOPED_TRACE(condition);
    auto [generated, reading, trace] = read_generated(engines.reading(), scene);
    ASSERT_TRUE(generated.crop) << scene;
    ASSERT_EQ(reading.failure, ReceiptReading::Failure::None) << scene;
    EXPECT_TRUE(reads_printed_number(reading, generated)) << scene;
    EXPECT_EQ(trace.end_up_turned, lies_other_end_up) << scene;
    EXPECT_EQ(trace.end_up_growth, 0) << scene;
    for (const auto& attempt : trace.attempts) {
      if (attempt.page_mode != tesseract::PSM_SINGLE_LINE) {
        EXPECT_LE(attempt.growth, trace.growth + 0.01) << scene;
      }
    }
  }
}

TEST(ReceiptSceneReader, AReceiptLyingAnyWayUpReadsItsNumber) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  expect_each_reads_its_number(engines.reading(), {
      {1057, "an e-invoice proof upside down on checks, 1296×972"},
      {1071, "a cash-register invoice upside down, 2592×1944"},
      {1072, "an e-invoice proof a quarter turn to the left, on stripes"},
      {1058, "a cash-register invoice a quarter turn to the left, 2592×1944"},
      {1070, "an e-invoice proof a quarter turn to the right, on gingham"},
      {2297, "a faded A4 page far from the camera, glare and low quality: its readings both ways too unsure to "
             "tell which end is up, the wrong one taken; its large print read half a turn round"},
  });
}

TEST(ReceiptSceneReader, AReceiptOfAnotherFaceLyingAnyWayReadsItsNumber) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  expect_each_reads_its_number(engines.reading(), {
      {2010, "an A4 invoice upside down, 1296×972: the buyer's tax id behind a label read as two letters comes "
             "first in the layout, the number printed largest goes first"},
      {2020, "an e-invoice proof in a Ming face a quarter turn right, 1280×720: its large print is a third of its "
             "glyphs, and the page's reading makes one digit of the number"},
      {2021, "an A4 invoice a quarter turn right on gingham with a thumb, 1920×1080: the first reading is of the "
             "wrong end"},
      {2038, "a curled register invoice a quarter turn right on blue gingham: no outline, Leptonica unsure of the "
             "lines' turn, the glyphs' neighbours sure"},
  });
}

TEST(ReceiptSceneReader, AnInvoiceFormWhoseNumberStandsBehindALabelReadsItsNumber) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  expect_each_reads_its_number(engines.reading(), {
      {2204, "a form a quarter turn left in dim blue light: its number's row read alone joins a label's glyph to "
             "the letters"},
      {2227, "a curled form on floral cloth: the row's second reading loses the letters, a third finds them"},
      {2242, "a boxed form on floral cloth with a thumb: a letter of the number read as a digit, the buyer's tax "
             "id below it read as a number"},
      {2207, "a boxed form a quarter turn left on checks under a green cast: the page reads the number's second "
             "letter small (\"Wv\"), its line read alone twice reads \"WV\""},
  });
}

// The part of a crop inside the box.
PixPtr clipped(PIX* crop, int x, int y, int width, int height) {
  std::unique_ptr<BOX, void (*)(BOX*)> box(boxCreate(x, y, width, height), [](BOX* b) { boxDestroy(&b); });
  return PixPtr(pixClipRectangle(crop, box.get(), nullptr));
}

TEST(ReceiptSceneReader, ACropThatCutsOffThePapersCornerReadsItsNumber) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  // A turned receipt whose crop leaves out a strip on two sides: the paper runs past the crop's
  // edge at its corners, so its outline is no quadrilateral of the crop.
  struct Case {
    int scene;
    double left, top;  // shares of the crop cut off
  };
  const Case cases[] = {{2, 0.08, 0.06}, {1014, 0.1, 0.0}, {1021, 0.0, 0.08}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    testing::TempDir folder;
    Scene generated = generated_scene(folder, c.scene);
    ASSERT_TRUE(generated.crop);
    int w = pixGetWidth(generated.crop.get()), h = pixGetHeight(generated.crop.get());
    int x = static_cast<int>(w * c.left), y = static_cast<int>(h * c.top);
    PixPtr cut = clipped(generated.crop.get(), x, y, w - x, h - y);
    ASSERT_TRUE(cut);
    ReceiptReading reading = read_receipt(engines.reading(), cut.get());
    ASSERT_EQ(reading.failure, ReceiptReading::Failure::None);
    EXPECT_TRUE(reads_printed_number(reading, generated));
  }
}

TEST(ReceiptSceneReader, ANumberTheReadingsDoNotBothVouchForIsNeverSure) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  struct NeverSureCase {
    int scene;
    int top_cut_percent;  // of the crop's height, cut off its top
    const char* condition;
  };
  const NeverSureCase cases[] = {
      {0, 42, "an e-invoice proof whose top, the number with it, is cut off: what is left holds the seller's and "
              "buyer's tax ids behind \"賣方\" and \"買方\", which the page's reading makes two capitals"},
      {2262, 0, "a whole A4 page far from the camera, a quarter turn on blue gingham, faded: blur joins the label "
                "\"發票號碼\" to the number's letters, and both readings make \"RQ\" two narrow letters half as tall "
                "again as the digits (\"FORA WO 12721181\")"},
      {2287, 0, "a faded A4 page far from the camera in dim warm light, of low quality: the page's reading is sure "
                "of a misread number (\"AN-20549475\" for \"AN-20843473\"), and its line read alone is dropped whole "
                "by the line's layout step as blur, where the line read raw disputes it"},
      {2298, 0, "a faded A4 page far from the camera, a quarter turn on gingham, 1920×1080: read as almost nothing, "
                "its small print, set nearly as densely down as across, is still print in lines, so a number was "
                "seen but not read (never garbage)"},
  };
  for (const auto& [scene, top_cut_percent, condition] : cases) {
    SCOPED_TRACE(condition);
    testing::TempDir folder;
    Scene generated = generated_scene(folder, scene);
    ASSERT_TRUE(generated.crop) << scene;
    int w = pixGetWidth(generated.crop.get()), h = pixGetHeight(generated.crop.get());
    int top = h * top_cut_percent / 100;
    PixPtr cut = clipped(generated.crop.get(), 0, top, w, h - top);
    ASSERT_TRUE(cut) << scene;
    ReceiptReading reading = read_receipt(engines.reading(), cut.get());
    ASSERT_EQ(reading.failure, ReceiptReading::Failure::None) << scene;
    EXPECT_FALSE(holds_undoubted_number(reading.text)) << reading.text;
    EXPECT_NE(reading.text.find(kDoubtMark), std::string::npos) << reading.text;
  }
}

// A crease through a capital of a register invoice's number, glare close beside it: the page's
// reading has the letter right, but the page's engine reads the line alone with "P" for it at
// every scale. The third reading, by the Latin engine, sides with the page's, or the letter is
// doubted; another capital never passes.
TEST(ReceiptSceneReader, ACreasedCapitalIsNeverPassedAsAnotherOne) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  const SceneCase cases[] = {
      {2500, "faded, creased, glare beside the number, a soft webcam at 1280×720: its \"R\" read alone as \"P\""},
      {2536, "creased on gingham under a blue cast, glare beside the number, 1920×1080: its \"F\" read alone as \"P\""},
  };
  for (const auto& [scene, condition] : cases) {
    SCOPED_TRACE(condition);
    auto [generated, reading, trace] = read_generated(engines.reading(), scene);
    ASSERT_TRUE(generated.crop) << scene;
    ASSERT_EQ(reading.failure, ReceiptReading::Failure::None) << scene;
    EXPECT_TRUE(reads_printed_number(reading, generated) || !holds_undoubted_number(reading.text)) << reading.text;
  }
}

// A paper held by a thumb over its edge, whose outline is not found: the cloth kept beside it
// leads Leptonica's skew estimate to the cloth's level, sure of it, and the lines stay turned
// past what the layout reads. The glyphs' own lines set the page level.
TEST(ReceiptSceneReader, APaperWhoseClothLedTheSkewIsLevelledByItsLines) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  expect_each_reads_its_number(engines.reading(),
                               {{2539, "a creased register invoice turned 12° on blue gingham, a thumb over its edge, dim "
                                       "warm light through a soft webcam, 1920×1080"}});
}

// A page whose lines slant past what the layout reads while Leptonica is unsure of its estimate
// (a code's modules outnumber the print's links): its reading is empty, or sure of its words but
// with the number's digits scrambled. The page is levelled by that estimate before the other end
// is tried, whose noise would otherwise win over an empty reading.
TEST(ReceiptSceneReader, ASlantingPageLeftUnreadIsLevelledBeforeItsEndIsAsked) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  expect_each_reads_its_number(
      engines.reading(),
      {{2520, "a crumpled proof tilted 7°, glare and a green cast: read as nothing as it lies"},
       {2535, "a crumpled proof a quarter turn left, a thumb on it, dim light, cut: its number read as \"MN-  lope\""}});
}

// A letter the page read right and the number's second reading otherwise, where the third found no
// number: the fourth, of the page's own pixels, stands in for the third and sides with the page.
TEST(ReceiptSceneReader, ALetterDisputedByOneReadingAloneIsSettledByTheFourth) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  expect_each_reads_its_number(
      engines.reading(),
      {{2500, "a crumpled register invoice, faded, glare, a soft webcam: its \"R\" read \"P\" by the second reading"}});
}

// A paper a quarter turn and more from upright on a cloth whose squares outvote its few lines:
// which way its lines run is not told, and as it lies it reads as nothing. It is read a quarter
// turn round, levelled.
TEST(ReceiptSceneReader, APaperWhoseLinesTheClothHidIsReadAQuarterTurnRound) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  expect_each_reads_its_number(
      engines.reading(),
      {{2519, "a crumpled proof turned 107° left on blue gingham, a thumb on it, dim light under a green cast"}});
}

// A photo the application took (its own crop of the generator's video, which the generator's
// crops do not reproduce), read.
ReceiptReading read_fixture(platform::ReadingEngines engines, const std::string& name) {
  PixPtr photo(pixRead((std::string(KESTROVA_TEST_FIXTURES "/") + name).c_str()));
  EXPECT_TRUE(photo) << name;
  if (!photo) return {};
  ReceiptReading reading = read_receipt(engines, photo.get());
  EXPECT_EQ(reading.failure, ReceiptReading::Failure::None) << name;
  return reading;
}

TEST(ReceiptSceneReader, APhotoNeverPassesAnotherNumberForItsOwn) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  struct Case {
    const char* fixture;
    const char* condition;
    const char* printed;  // the number's letters and digits
    bool read;            // its number must come first; else, when it is not, it must be doubted
  };
  const Case cases[] = {
      {"far_form_buyer_id_first.crop.jpg",
       "the buyer's tax id, its label read as \"GY\", comes first in the layout; the number printed larger below it "
       "is read with one letter wrong, which its second and third readings set right",
       "KJ38254324", true},
      {"far_form_letter_lost_to_blur.crop.jpg",
       "upside down and blurred: only its number's row read alone finds the number, where blur lost a letter and "
       "the label's last glyph, joined to the other, was taken for the first (\"EG\" for \"GH\")",
       "GH66717773", false},
      {"proof_number_read_as_noise_above_tax_id.crop.jpg",
       "a crumpled, faded proof under glare on a checked cloth, its top corner folded: the page reads its large "
       "number's row as noise and the buyer's tax id below, its label read as \"WY\", as a sure number",
       "JF95103486", true},
      {"proof_number_box_read_alone_as_nothing.crop.jpg",
       "a curled proof a quarter turn round under glare and a blue cast, at 1280×720: its number's box took in the "
       "lines above and below it, and read alone as one line gave nothing, which disputed nothing: the page's \"8\" "
       "for \"3\" stood",
       "PA05921532", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    ReceiptReading reading = read_fixture(engines.reading(), c.fixture);
    std::vector<NumberRun> numbers = invoice_number_runs(reading.text);
    bool printed_first = !numbers.empty() && numbers.front().characters == c.printed;
    if (c.read) EXPECT_TRUE(printed_first) << reading.text;
    else EXPECT_TRUE(printed_first || !holds_undoubted_number(reading.text)) << reading.text;
  }
}

TEST(ReceiptSceneReader, ADigitThePageReadRightIsNeverOutvotedByOneSampling) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  // A creased register invoice on gingham, glare beside its number, as the application cropped it
  // from its own photo: the page reads "…436" sure of it; the line read alone at 1.5 and 1.875 times
  // reads "…486" both times, and the page's own pixels read nothing of a number.
  ReceiptReading reading = read_fixture(engines.reading(), "creased_register_digit_outvoted.crop.jpg");
  std::vector<NumberRun> numbers = invoice_number_runs(reading.text);
  bool printed_first = !numbers.empty() && numbers.front().characters == "FY85455436";
  EXPECT_TRUE(printed_first || !holds_undoubted_number(reading.text)) << reading.text;
}

TEST(ReceiptSceneReader, APageWhoseCodeOrClothOutnumbersItsPrintIsLevelledWhereBothSlantsAgree) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  // As the application cropped them: a code's modules or a cloth's squares outnumber the print's
  // links, and Leptonica is unsure of the slant, so the page was read as it lay.
  struct Case {
    const char* fixture;
    const char* condition;
    const char* printed;
  };
  const Case cases[] = {
      {"curled_proof_upside_down_slanting.crop.jpg",
       "a curled proof upside down and turned 15°, glare on it, at 1280×720: a few marks at confidence 72–77 and no "
       "number either end up",
       "AE96726998"},
      {"register_on_blue_gingham_slanting.crop.jpg",
       "a curled register invoice turned 7° on blue gingham under a warm cast, at 1280×720: the cloth in the crop's "
       "corners left under a third of the links agreeing, and the layout dropped the header with its number",
       "BV21472962"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    ReceiptReading reading = read_fixture(engines.reading(), c.fixture);
    std::vector<NumberRun> numbers = invoice_number_runs(reading.text);
    ASSERT_FALSE(numbers.empty()) << reading.text;
    EXPECT_EQ(numbers.front().characters, c.printed) << reading.text;
  }
}

TEST(ReceiptSceneReader, ANumberOnAPageLeftSlantingIsReadAgainLevel) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  // A crumpled register invoice in dim warm light, a thumb over it, as the application cropped it
  // at 1296×972: a dotted texture outvotes its print's links and Leptonica is unsure, so the page
  // is read slanting 6°, and both the page and its number's line read alone as it slants read the
  // last "2" as "9".
  ReceiptReading reading = read_fixture(engines.reading(), "slanting_register_last_digit.crop.jpg");
  std::vector<NumberRun> numbers = invoice_number_runs(reading.text);
  bool printed_first = !numbers.empty() && numbers.front().characters == "TL48454742";
  EXPECT_TRUE(printed_first || !holds_undoubted_number(reading.text)) << reading.text;
}

TEST(ReceiptSceneReader, AProofOfMostlyLargePrintFindsItsNumbersRow) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  // A proof under a green cast, a thumb on its code, as the application cropped it at 1280×720:
  // its large print and its code's modules are most of its glyph pieces, so its number's digits
  // stood no taller than the page's middle piece by the share large print is told by, and the
  // reading, whose layout turned the number to noise, found no row to read it from.
  ReceiptReading reading = read_fixture(engines.reading(), "proof_mostly_large_print.crop.jpg");
  std::vector<NumberRun> numbers = invoice_number_runs(reading.text);
  ASSERT_FALSE(numbers.empty()) << reading.text;
  EXPECT_EQ(numbers.front().characters, "FB34869104") << reading.text;
}

TEST(ReceiptSceneReader, AFarFormsPhotoReadAsNothingIsNeverGarbage) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  // A faded form a quarter turn on gingham, 1920×1080: its print is a few pixels high, read as
  // nothing; on the photo few pieces are tall enough to count, on the page grown for reading many,
  // in lines. A number was seen but not read.
  ReceiptReading reading = read_fixture(engines.reading(), "far_form_read_as_nothing.crop.jpg");
  EXPECT_NE(reading.text.find(kDoubtMark), std::string::npos) << reading.text;
}

// The same picture saved again as a JPEG of the given quality.
PixPtr recompressed(PIX* pix, int quality) {
  l_uint8* data = nullptr;
  size_t size = 0;
  if (pixWriteMemJpeg(&data, &size, pix, quality, 0) != 0) return nullptr;
  PixPtr again(pixReadMem(data, size));
  lept_free(data);
  return again;
}

TEST(ReceiptSceneReader, ANumberWhoseLettersThePagesThresholdLostIsReadFromItsRow) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  // A cash-register invoice on a 2592×1944 still saved at lower quality: the page's reading
  // shows the number's hyphen and digits without its letters, which lie outside that line's box.
  testing::TempDir folder;
  Scene generated = generated_scene(folder, 8);
  ASSERT_TRUE(generated.crop);
  PixPtr coarse = recompressed(generated.crop.get(), 60);
  ASSERT_TRUE(coarse);
  ReceiptReading reading = read_receipt(engines.reading(), coarse.get());
  ASSERT_EQ(reading.failure, ReceiptReading::Failure::None);
  EXPECT_TRUE(reads_printed_number(reading, generated));
}

// The page passes of a reading (a number's second reading and the rows of large print are
// single lines) and the pixels they read, in photos.
struct PagePasses {
  int count = 0;
  double pixels = 0;
};

PagePasses page_passes(const ReadingTrace& trace) {
  PagePasses passes;
  for (const auto& attempt : trace.attempts) {
    if (attempt.page_mode == tesseract::PSM_SINGLE_LINE) continue;
    ++passes.count, passes.pixels += attempt.growth;
  }
  return passes;
}

TEST(ReceiptSceneReader, ADensePageWhoseLargePrintHoldsASureNumberIsReadOnceAtAQuarterOfItsPixels) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  // An A4 invoice of small print on a 1296×972 still: reading every line of it costs several
  // plain passes; its number is large print.
  testing::TempDir folder;
  Scene generated = generated_scene(folder, 1041);
  ASSERT_TRUE(generated.crop);
  ReadingTrace trace;
  ReceiptReading reading = read_receipt(engines.reading(), generated.crop.get(), &trace);
  ASSERT_EQ(reading.failure, ReceiptReading::Failure::None);
  PagePasses passes = page_passes(trace);
  EXPECT_EQ(passes.count, 1);
  EXPECT_NEAR(passes.pixels, trace.growth * kLargePrintScale * kLargePrintScale, 0.01);
  // Dense print grows less than a receipt's would, and is still brought up.
  EXPECT_LT(trace.growth, kMostPageGrowth);
  EXPECT_GT(trace.scale, 1);
  EXPECT_TRUE(holds_undoubted_number(reading.text)) << reading.text;
  EXPECT_TRUE(reads_printed_number(reading, generated));
}

TEST(ReceiptSceneReader, AReadingThatHoldsASureNumberIsNotTriedAgain) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  // A cash-register invoice on a 2592×1944 still: Tesseract is unsure of its small words
  // (confidence below 70), which once started two more passes, but sure of its number.
  testing::TempDir folder;
  Scene generated = generated_scene(folder, 16);
  ASSERT_TRUE(generated.crop);
  ReadingTrace trace;
  ReceiptReading reading = read_receipt(engines.reading(), generated.crop.get(), &trace);
  ASSERT_EQ(reading.failure, ReceiptReading::Failure::None);
  EXPECT_EQ(page_passes(trace).count, 1);
  EXPECT_TRUE(reads_printed_number(reading, generated));
  EXPECT_TRUE(holds_undoubted_number(reading.text)) << reading.text;
}

TEST(ReceiptSceneReader, AReadingStoppedByItsClockNeverPassesAnUncheckedNumber) {
  StartedEngines engines;
  ASSERT_TRUE(engines);
  // The clock's stop comes before anything but the first pass: the number read there is not
  // checked on its own line, so it is doubted, never handed on as sure.
  testing::TempDir folder;
  Scene generated = generated_scene(folder, 1016);
  ASSERT_TRUE(generated.crop);
  ReadingTrace trace;
  ReceiptReading reading = read_receipt(engines.reading(), generated.crop.get(), &trace, std::chrono::seconds(0));
  ASSERT_EQ(reading.failure, ReceiptReading::Failure::None);
  EXPECT_EQ(page_passes(trace).count, 1);
  EXPECT_FALSE(holds_undoubted_number(reading.text)) << reading.text;
}

}  // namespace
}  // namespace kestrova::platform
