// The reader with the real engine on generated photos of the conditions that broke it: a paper
// turned on a striped or gingham cloth whose pattern touches its edge, a thumb on it, a shadow
// and glare that cut its outline, and dense A4 pages of small print, which must stay within a
// bounded page size and pixels read.

#include <gtest/gtest.h>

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

using kestrova::testing::started_engine;

struct Scene {
  PixPtr crop;
  std::string invoice_number;  // as printed, with its hyphen
};

// One scene of the generator's hard set: its crop and printed number.
Scene generated_scene(const testing::TempDir& folder, int scene) {
  auto run = testing::run_process({KESTROVA_RECEIPT_SCENES, folder.path().string(), "--first", std::to_string(scene),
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

TEST(ReceiptSceneReader, ATurnedReceiptOnAPatternedClothReadsItsNumber) {
  auto api = started_engine();
  ASSERT_TRUE(api);
  struct Case {
    int scene;
    const char* condition;
  };
  const Case cases[] = {
      {1014, "cash-register invoice turned 11–12° on a red gingham, 1296×972"},
      {1016, "the same on a striped cloth"},
      {1024, "a thumb on the paper's edge, on gingham: skin and cloth are not paper"},
      {1021, "glare beside the number and a shadow: the outline's corner is cut off, 2592×1944"},
      {1055, "a dense A4 page whose large print the layout drops: read again at half size"},
  };
  for (const auto& [scene, condition] : cases) {
    SCOPED_TRACE(condition);
    testing::TempDir folder;
    Scene generated = generated_scene(folder, scene);
    ASSERT_TRUE(generated.crop) << scene;
    ReadingTrace trace;
    ReceiptReading reading = read_receipt(*api, generated.crop.get(), &trace);
    ASSERT_EQ(reading.failure, ReceiptReading::Failure::None) << scene;
    EXPECT_TRUE(trace.straightened) << scene;
    for (const auto& attempt : trace.attempts) {
      if (attempt.page_mode != tesseract::PSM_SINGLE_LINE) {
        EXPECT_LE(attempt.growth, kMostPageGrowth + 0.01) << scene;
      }
    }
    std::vector<NumberRun> numbers = invoice_number_runs(reading.text);
    ASSERT_FALSE(numbers.empty()) << scene << ": " << reading.text;
    EXPECT_EQ(numbers.front().characters, without_hyphen(generated.invoice_number)) << scene << ": " << reading.text;
  }
}

TEST(ReceiptSceneReader, ADensePageIsReadWithinItsPixelBudget) {
  auto api = started_engine();
  ASSERT_TRUE(api);
  // An A4 invoice of small print on a 1296×972 still: its print would be scaled 3× (9× the pixels)
  // and read twice without a bound.
  testing::TempDir folder;
  Scene generated = generated_scene(folder, 1041);
  ASSERT_TRUE(generated.crop);
  ReadingTrace trace;
  ReceiptReading reading = read_receipt(*api, generated.crop.get(), &trace);
  ASSERT_EQ(reading.failure, ReceiptReading::Failure::None);
  int page_passes = 0;
  double pixels_read = 0;  // in photos
  for (const auto& attempt : trace.attempts) {
    if (attempt.page_mode == tesseract::PSM_SINGLE_LINE) continue;
    ++page_passes, pixels_read += attempt.growth;
  }
  EXPECT_GE(page_passes, 1);
  EXPECT_LE(pixels_read, kMostPageGrowth + 0.01);
  // Dense print grows less than a receipt's would, and is still brought up.
  EXPECT_LT(trace.growth, kMostPageGrowth);
  EXPECT_GT(trace.scale, 1);
}

}  // namespace
}  // namespace kestrova::platform
