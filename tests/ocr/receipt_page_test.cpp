// The page preparation of the platform engine on small fixtures: the skew of printed lines is
// found both ways up to the turn of a receipt slid under a camera, a turned page keeps its
// corners, a receipt on a dark table comes out as print on white paper with the table gone, a
// page without lines is never turned, lines left slanting are levelled by their glyphs, and the
// page stays within Tesseract's side limit.

#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <functional>
#include <optional>
#include <random>

#include "platform/page_orientation.h"
#include "platform/receipt_page.h"
#include "platform/text_skew.h"
#include "support/test_images.h"

namespace kestrova::platform {
namespace {

PixPtr printed_page() {
  std::string png = kestrova::testing::text_png(
      {"UNIFORM INVOICE", "AB-12345678", "2026-12-14 10:32:05", "COFFEE      2    120", "SANDWICH    1     85",
       "WATER       3     60", "TOTAL            265", "THANK YOU"},
      900, 640);
  return PixPtr(pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size()));
}

PixPtr turned(PIX* page, double degrees) {
  return PixPtr(pixRotate(page, static_cast<float>(degrees * M_PI / 180), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE,
                          pixGetWidth(page), pixGetHeight(page)));
}

TEST(TextSkew, FindsTheTurnOfPrintedLinesBothWays) {
  PixPtr page = printed_page();
  for (double degrees : {-14.0, -8.5, -3.0, 0.0, 4.0, 10.0, 15.0}) {
    PixPtr photo = turned(page.get(), degrees);
    PixPtr binary(pixConvertTo1(photo.get(), 128));
    auto skew = estimate_text_skew(binary.get());
    ASSERT_TRUE(skew.has_value()) << degrees;
    // Turning by the estimate undoes the turn.
    EXPECT_NEAR(skew->degrees, -degrees, 0.5) << degrees;
  }
}

TEST(TextSkew, TheGlyphsNeighboursTellTheTurnOfAFewLines) {
  // Three lines of large print: too few for Leptonica's profiles to be sure, enough glyphs.
  std::string png = kestrova::testing::text_png({"AB-12345678", "2026-12-14 10:32", "TOTAL 265"}, 900, 400);
  PixPtr page(pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size()));
  for (double degrees : {-16.0, -6.0, 0.0, 5.0, 13.0}) {
    PixPtr photo = turned(page.get(), degrees);
    PixPtr binary(pixConvertTo1(photo.get(), 128));
    auto slant = line_slant(binary.get());
    ASSERT_TRUE(slant.has_value()) << degrees;
    // In Leptonica's sense: turning by it undoes the turn.
    EXPECT_NEAR(*slant, -degrees, 1.5) << degrees;
  }
}

TEST(ReceiptPage, LinesLeftSlantingAreLevelledByTheirGlyphs) {
  PixPtr page(pixConvertTo8(printed_page().get(), 0));
  struct Case {
    double degrees;      // the lines' slant left on the page
    double most_growth;  // what the reading may still afford
    bool levelled;
  };
  const Case cases[] = {
      {12, 3, true}, {-7, 3, true}, {0, 3, false},  // level lines are a page to leave as it is
      {1.5, 3, false},                              // a line's own waver, not a page left turned
      {12, 1.05, false},                            // the turned page would grow past what may be read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    ReceiptPage slanting;
    slanting.grey = turned(page.get(), c.degrees);
    slanting.binary.reset(pixConvertTo1(slanting.grey.get(), 128));
    std::optional<ReceiptPage> levelled = levelled_by_glyphs(slanting, c.most_growth);
    ASSERT_EQ(levelled.has_value(), c.levelled);
    if (!levelled) continue;
    EXPECT_NEAR(levelled->turned_degrees, -c.degrees, 1.5);
    // Its growth is its pixels against the photo's, as read.
    double grown = double(pixGetWidth(levelled->grey.get())) * pixGetHeight(levelled->grey.get()) /
                   (double(pixGetWidth(slanting.grey.get())) * pixGetHeight(slanting.grey.get()));
    EXPECT_NEAR(levelled->growth, grown, 0.01);
    EXPECT_LE(levelled->growth, c.most_growth);
    auto left = line_slant(levelled->binary.get());
    ASSERT_TRUE(left.has_value());
    EXPECT_NEAR(*left, 0, 1.5);
  }
}

TEST(TextSkew, TurningKeepsEveryCorner) {
  PixPtr page = printed_page();
  PixPtr back = turn_page(page.get(), 12);
  // Embedded first: the turned page is larger, so no print is cut off at the corners.
  EXPECT_GT(pixGetWidth(back.get()), pixGetWidth(page.get()));
  EXPECT_GT(pixGetHeight(back.get()), pixGetHeight(page.get()));
  l_int32 before = 0, after = 0;
  PixPtr ink_before(pixConvertTo1(page.get(), 128)), ink_after(pixConvertTo1(back.get(), 128));
  pixCountPixels(ink_before.get(), &before, nullptr);
  pixCountPixels(ink_after.get(), &after, nullptr);
  EXPECT_NEAR(after, before, before * 0.1);
}

TEST(ReceiptPage, TheTableAroundATurnedPaperBecomesWhiteAndThePrintStays) {
  PixPtr page = printed_page();
  // Paper (slightly grey) turned on a dark table that fills the upright crop's corners.
  PixPtr paper(pixConvertTo8(page.get(), 0));
  pixMultConstantGray(paper.get(), 0.9f);
  PixPtr photo(pixRotate(paper.get(), static_cast<float>(9 * M_PI / 180), L_ROTATE_AREA_MAP, L_BRING_IN_BLACK,
                         pixGetWidth(paper.get()), pixGetHeight(paper.get())));
  ReceiptPage prepared = prepare_receipt_page(photo.get());
  ASSERT_TRUE(prepared.grey && prepared.binary);
  PIX* grey = prepared.grey.get();
  l_uint32 corner = 0;
  pixGetPixel(grey, 2, 2, &corner);
  EXPECT_EQ(corner, 255u);
  // Print survives: the binary page holds about as much ink as the paper printed.
  l_int32 ink = 0, printed = 0;
  PixPtr printed_binary(pixConvertTo1(page.get(), 128));
  pixCountPixels(printed_binary.get(), &printed, nullptr);
  pixCountPixels(prepared.binary.get(), &ink, nullptr);
  double scale2 = prepared.scale * prepared.scale;
  EXPECT_GT(ink, printed * scale2 * 0.6);
  EXPECT_LT(ink, printed * scale2 * 1.6);
}

PixPtr grey_still(int width, int height, const std::function<int(int, int)>& value) {
  PixPtr still(pixCreate(width, height, 8));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixSetPixel(still.get(), x, y, static_cast<l_uint32>(value(x, y)));
  }
  return still;
}

TEST(ReceiptPage, FadedPrintBesideATablesDarkSquaresKeepsItsGlyphs) {
  // A half-sheet form far from the camera, its print faded and soft under a warm cast, on a
  // checked cloth whose squares stay inside the straightened page (a crop by the scene generator):
  // one threshold for the page parted the squares from the rest and the print went with the paper.
  PixPtr photo(pixRead(KESTROVA_TEST_FIXTURES "/faded_form_on_checks.crop.jpg"));
  ASSERT_TRUE(photo);
  ReceiptPage prepared = prepare_receipt_page(photo.get());
  EXPECT_GE(prepared.glyphs, 60);
}

TEST(ReceiptPage, AStillWithoutPrintedLinesIsNotTurned) {
  std::mt19937 random(7);
  struct Case {
    const char* name;
    PixPtr still;
  };
  Case cases[] = {
      {"blank", grey_still(900, 1200, [](int, int) { return 236; })},
      {"black", grey_still(900, 1200, [](int, int) { return 4; })},
      {"noise", grey_still(900, 1200, [&](int, int) { return static_cast<int>(random() % 256); })},
  };
  for (auto& c : cases) {
    ReceiptPage page = prepare_receipt_page(c.still.get());
    ASSERT_TRUE(page.grey) << c.name;
    // Whatever the lines' estimate said, it was not sure enough to act on.
    EXPECT_EQ(page.turned_degrees, 0) << c.name << ": estimate " << page.skew_degrees << " at " << page.skew_confidence;
    EXPECT_FALSE(page.straightened) << c.name;
    if (page.skew_degrees != 0) {
      EXPECT_LT(page.skew_confidence, kReliableSkewConfidence) << c.name;
    }
  }
}

TEST(ReceiptPage, ALongStripStaysWithinTesseractsSideLimit) {
  // Print of about 20 pixels on a strip 16000 wide: brought to the wanted height, it would be
  // wider than Tesseract takes.
  std::string png = kestrova::testing::text_png({std::string(40, ' ') + "AB-12345678 TOTAL 265 " + std::string(200, '=')},
                                                16000, 200);
  PixPtr strip(pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size()));
  ReceiptPage page = prepare_receipt_page(strip.get());
  ASSERT_TRUE(page.grey);
  EXPECT_LE(pixGetWidth(page.grey.get()), kMaxPageSide);
  EXPECT_LE(pixGetHeight(page.grey.get()), kMaxPageSide);
  EXPECT_LE(double(pixGetWidth(page.grey.get())) * pixGetHeight(page.grey.get()), kMaxPagePixels * 1.01);
}

TEST(ReceiptPage, APageTurnedByItsPrintIsCappedAfterTheTurn) {
  // Small print on a wide page: scaled up and turned, the page must still keep to the cap.
  std::vector<std::string> lines(12, "AB-12345678 2026-12-14 COFFEE 2 120 SANDWICH 1 85 WATER 3 60 TOTAL 265 THANK YOU");
  std::string png = kestrova::testing::text_png(lines, 3000, 900);
  PixPtr page(pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size()));
  PixPtr small(pixScale(page.get(), 0.3f, 0.3f));
  PixPtr photo = turned(small.get(), 8);
  ReceiptPage prepared = prepare_receipt_page(photo.get());
  ASSERT_TRUE(prepared.grey);
  EXPECT_NE(prepared.turned_degrees, 0);
  EXPECT_GT(prepared.scale, 1);
  EXPECT_LE(double(pixGetWidth(prepared.grey.get())) * pixGetHeight(prepared.grey.get()), kMaxPagePixels * 1.01);
}

// The largest single block Leptonica asked for while counting: Leptonica takes C allocation
// functions, so the count lives in the file.
std::size_t largest_image_bytes = 0;
void* counting_allocation(std::size_t bytes) {
  largest_image_bytes = std::max(largest_image_bytes, bytes);
  return std::malloc(bytes);
}

TEST(ReceiptPage, ALargePageShrinksBeforeItIsTurned) {
  // A 12000×3600 photo of large print whose lines slant 8°: turned at full size, its page would
  // be a 65 MB image before the scale for its print shrank it.
  std::vector<std::string> lines(12, "AB-12345678 2026-12-14 COFFEE 2 120 SANDWICH 1 85 WATER 3 60 TOTAL 265 THANK YOU");
  std::string png = kestrova::testing::text_png(lines, 3000, 900);
  PixPtr page(pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size()));
  ASSERT_TRUE(page);
  PixPtr grey(pixConvertTo8(page.get(), 0));
  ASSERT_TRUE(grey);
  PixPtr slanted(pixRotate(grey.get(), static_cast<float>(8 * M_PI / 180), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
  ASSERT_TRUE(slanted);
  PixPtr photo(pixScale(slanted.get(), 4, 4));
  ASSERT_TRUE(photo);
  largest_image_bytes = 0;
  setPixMemoryManager(counting_allocation, std::free);
  ReceiptPage prepared = prepare_receipt_page(photo.get());
  setPixMemoryManager(std::malloc, std::free);
  ASSERT_TRUE(prepared.grey);
  EXPECT_NE(prepared.turned_degrees, 0);
  EXPECT_LT(prepared.scale, 1);
  // No image larger than a grey copy of the photo or the page's cap.
  double photo_pixels = double(pixGetWidth(photo.get())) * pixGetHeight(photo.get());
  EXPECT_LE(double(largest_image_bytes), 1.05 * std::max(photo_pixels, kMaxPagePixels)) << largest_image_bytes;
}

}  // namespace
}  // namespace kestrova::platform
