// The receipt scene generator that the reading runs and the whole-path benchmark are judged on:
// scene n is the same picture however it is asked for, the standard scenes keep the ground
// truth they always had, the hard set holds every condition at both still sizes with sound
// ground truth, the small-paper block is the varied mix with a smaller paper, the cast-trouble
// block has a colour cast on every scene, the warm-plain block a warm cast with crumple, curl or
// glare and then plain shop receipts at 1280x720, the bowed block bends every paper any way up at
// every still size, the rough block puts troubles together on invoices, and a wrong call is
// refused before anything is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "core/json_strict.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::ocr {
namespace {

using kestrova::testing::read_file;
using kestrova::testing::run_process;
using kestrova::testing::TempDir;

// Runs the scene generator with the folder as its first argument and the caller's options after
// it, then gives the parsed scenes.json it leaves there. A failed run or parse is recorded without
// stopping the test, since gtest's ASSERT macros can't be used in a function that returns a value.
// A bad manifest comes back as an empty array, which the callers' size checks and at() calls then
// catch.
Json generate(const std::filesystem::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {KESTROVA_RECEIPT_SCENES, folder.string()});
  auto run = run_process(args, {}, "", 600);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto manifest = parse_json_strict(read_file(folder / "scenes.json"));
  EXPECT_TRUE(manifest.has_value());
  return manifest ? *manifest : Json::array();
}

// Gives a pointer into the manifest itself, so the manifest must be a named value that outlives
// it. It is null when no entry has that scene number.
const Json* entry_of(const Json& manifest, int scene) {
  for (const Json& entry : manifest) {
    if (entry["scene"] == scene) return &entry;
  }
  return nullptr;
}

TEST(ReceiptScenes, SceneIsTheSamePictureAloneAndAmongOthers) {
  // One scene from the standard set and one from the hard range. Each is made second of a pair
  // (1002 then 1003) and then by itself, so anything carried over from drawing the scene before
  // would show as a difference.
  for (int scene : {3, 1003}) {
    TempDir among, alone;
    Json many = generate(among.path(), {"--first", std::to_string(scene - 1), "--count", "2", "--frames"});
    Json one = generate(alone.path(), {"--first", std::to_string(scene), "--count", "1", "--frames"});
    // Whole files are compared, so the encoding has to be repeatable as well as the pixels.
    for (const char* suffix : {".frame.jpg", ".crop.jpg", ".flat.png"}) {
      std::string name = std::to_string(scene) + suffix;
      EXPECT_EQ(read_file(among / name), read_file(alone / name)) << name;
    }
    // Must be fatal, because the next line dereferences the pointer.
    ASSERT_NE(entry_of(many, scene), nullptr);
    EXPECT_EQ(*entry_of(many, scene), one.at(0));
  }
}

// The values are fixed literals: a generator change that moves any of them for scenes 0, 1 or 3
// fails here, even if the new pictures are sound. Scene 2 is made as well, but only the manifest's
// size depends on it.
TEST(ReceiptScenes, StandardScenesKeepTheirGroundTruth) {
  struct Case {
    int scene;
    const char* kind;
    const char* number;
    const char* period;
    double angle;
    const char* table;
    int frame_width;
    std::vector<int> crop;
  };
  const std::vector<Case> cases = {
      {0, "electronic-proof", "QV-01083549", "114年11-12月", 0.0, "wood", 2592, {894, 358, 922, 1282}},
      {1, "cash-register", "YB-09071656", "113年07-08月", -3.7, "cluttered", 2592, {89, 191, 1644, 1451}},
      {3, "cash-register", "KL-17303784", "114年05-06月", -11.1, "wood", 1280, {93, 10, 1070, 950}},
  };
  TempDir dir;
  // With no --set and no --first the generator has to start at scene 0 of the standard set,
  // because the loop uses the scene number as the index into the manifest.
  Json manifest = generate(dir.path(), {"--count", "4"});
  ASSERT_EQ(manifest.size(), 4u);
  for (const Case& c : cases) {
    const Json& e = manifest.at(static_cast<std::size_t>(c.scene));
    EXPECT_EQ(e["set"], "standard");
    EXPECT_EQ(e["kind"], c.kind) << c.scene;
    EXPECT_EQ(e["invoiceNumber"], c.number) << c.scene;
    EXPECT_EQ(e["invoicePeriod"], c.period) << c.scene;
    EXPECT_DOUBLE_EQ(e["angle"].get<double>(), c.angle) << c.scene;
    EXPECT_EQ(e["table"], c.table) << c.scene;
    EXPECT_EQ(e["frame"][0], c.frame_width) << c.scene;
    EXPECT_EQ(e["crop"].get<std::vector<int>>(), c.crop) << c.scene;
    EXPECT_EQ(e["conditions"], Json::array()) << c.scene;
  }
}

TEST(ReceiptScenes, HardSetHoldsEveryConditionAtBothStillSizes) {
  TempDir dir;
  Json manifest = generate(dir.path(), {"--set", "hard"});
  ASSERT_GE(manifest.size(), 40u);
  const std::regex number_shape("[A-Z]{2}-[0-9]{8}");
  // Collects the frame widths seen for each condition over the whole set. One scene can add to
  // several conditions, and the last loop of the test then demands both sizes for each name it
  // lists.
  std::map<std::string, std::set<int>> sizes_by_condition;
  for (const Json& e : manifest) {
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["set"], "hard");
    EXPECT_GE(e["scene"].get<int>(), 1000);
    EXPECT_FALSE(e["conditions"].empty());
    int width = e["frame"][0], height = e["frame"][1];
    // Width and height are checked as a pair, so a frame of 2592x972 would fail although both
    // numbers are known.
    EXPECT_TRUE((width == 2592 && height == 1944) || (width == 1296 && height == 972));
    for (const Json& condition : e["conditions"]) sizes_by_condition[condition.get<std::string>()].insert(width);

    bool shop = e["kind"] == "shop-receipt";
    // The kind settles two other members: a shop receipt is suspect and has a null number, while
    // other kinds are valid and have a number of the full shape.
    EXPECT_EQ(e["category"], shop ? "suspect" : "valid");
    if (shop) {
      EXPECT_TRUE(e["invoiceNumber"].is_null());
    } else {
      EXPECT_TRUE(std::regex_match(e["invoiceNumber"].get<std::string>(), number_shape));
    }
    // The crop is the paper's upright bounds inside the frame, as the front end cuts it.
    auto crop = e["crop"].get<std::vector<int>>();
    auto corners = e["corners"].get<std::vector<int>>();
    EXPECT_GE(crop[0], 0);
    EXPECT_GE(crop[1], 0);
    EXPECT_LE(crop[0] + crop[2], width);
    EXPECT_LE(crop[1] + crop[3], height);
    // The corners are one flat list of x, y pairs, so i takes 0, 2, 4 and 6. The crop is left,
    // top, width and height, and a corner may lie exactly on its edge.
    for (std::size_t i = 0; i < 8; i += 2) {
      EXPECT_GE(corners[i], crop[0]);
      EXPECT_LE(corners[i], crop[0] + crop[2]);
      EXPECT_GE(corners[i + 1], crop[1]);
      EXPECT_LE(corners[i + 1], crop[1] + crop[3]);
    }
    auto has = [&](const char* name) { return std::ranges::find(e["conditions"], Json(name)) != e["conditions"].end(); };
    // The paper lies a whole number of quarter turns round, and turned a little from there.
    double full = e["angle"].get<double>();
    // Rounding to the nearest quarter lets the small turn go either way. 285 gives 3 quarters and
    // 15 left over, so it needs quarter-left and turn; 74 gives 1 quarter and 16 left over, so it
    // needs quarter-right and turn. A small negative angle such as -11.1 stays at 0 quarters.
    long quarters = std::lround(full / 90);
    double angle = std::abs(full - 90.0 * static_cast<double>(quarters));
    EXPECT_EQ(has("quarter-right"), quarters == 1);
    EXPECT_EQ(has("upside-down"), quarters == 2);
    EXPECT_EQ(has("quarter-left"), quarters == 3);
    // This holds both ways: a scene turned by 14 degrees or more without the condition fails, and
    // so does one with the condition that is turned less.
    EXPECT_EQ(has("turn"), angle >= 14);
    EXPECT_LE(angle, 20);
    EXPECT_LE(e["farShrink"].get<double>(), 0.18);
    // From here the checks go one way only: a long paper needs 25 lines, but a paper with 25 lines
    // need not be marked long.
    if (has("long")) {
      EXPECT_GE(e["lines"].get<int>(), 25);
    }
    if (has("dense")) {
      EXPECT_EQ(e["kind"], "a4-invoice");
    }
    if (has("dim")) {
      EXPECT_LT(e["lightLevel"].get<double>(), 0.5);
    }
    if (has("faded")) {
      EXPECT_LE(e["jpeg"].get<int>(), 50);
    }
  }
  for (const char* condition : {"gingham", "checks", "stripes", "floral", "curl", "crumple", "glare-over-number", "glare",
                                "dim", "long", "thumb", "turn", "tilt", "faded", "dense"}) {
    // A condition that never occurred gets an empty set from operator[], so a missing one fails
    // just as one seen at a single size does.
    EXPECT_EQ(sizes_by_condition[condition], (std::set<int>{1296, 2592})) << condition;
  }
}

// Gives the paper's share of the frame's area by the shoelace formula, which needs the corners in
// order round the paper. Corners (0,0), (100,0), (100,50), (0,50) sum to 10000, so the area is
// 5000, or 0.25 of a 200x100 frame. The sum's sign depends on which way round the corners go,
// hence the absolute value.
double paper_share(const Json& entry) {
  const Json& c = entry["corners"];
  double twice = 0;
  for (int i = 0; i < 4; ++i) {
    // Wraps from the last corner to the first, which closes the outline.
    int j = (i + 1) % 4;
    twice += c[2 * i].get<double>() * c[2 * j + 1].get<double>() - c[2 * j].get<double>() * c[2 * i + 1].get<double>();
  }
  return std::abs(twice) / 2 / (entry["frame"][0].get<double>() * entry["frame"][1].get<double>());
}

TEST(ReceiptScenes, SmallPaperBlockFollowsTheVariedSetWithSmallerPaper) {
  TempDir varied_dir;
  TempDir small_dir;
  Json varied = generate(varied_dir.path(), {"--set", "varied"});
  Json small = generate(small_dir.path(), {"--set", "small-paper"});
  ASSERT_EQ(varied.size(), 64u);
  ASSERT_EQ(small.size(), 16u);
  double varied_mean = 0;
  for (const Json& e : varied) varied_mean += paper_share(e) / static_cast<double>(varied.size());
  double small_mean = 0;
  for (std::size_t k = 0; k < small.size(); ++k) {
    const Json& e = small[k];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["scene"], 2064 + static_cast<int>(k));
    const Json& conditions = e["conditions"];
    EXPECT_NE(std::find(conditions.begin(), conditions.end(), "small"), conditions.end());
    small_mean += paper_share(e) / static_cast<double>(small.size());
  }
  // 0.55 of the height and of the width: about a third of the area.
  EXPECT_LT(small_mean, 0.5 * varied_mean);
}

TEST(ReceiptScenes, CastTroubleBlockPutsACastOnEveryScene) {
  TempDir dir;
  Json block = generate(dir.path(), {"--set", "cast-trouble"});
  ASSERT_EQ(block.size(), 32u);
  std::map<std::string, int> casts;
  for (std::size_t k = 0; k < block.size(); ++k) {
    const Json& e = block[k];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["scene"], 2080 + static_cast<int>(k));
    auto has = [&](const char* name) { return std::ranges::find(e["conditions"], Json(name)) != e["conditions"].end(); };
    // Adding the bools counts the casts, so a scene with two casts fails as well as a scene with
    // none.
    int cast = has("cast-warm") + has("cast-green") + has("cast-blue");
    EXPECT_EQ(cast, 1);
    for (const char* name : {"cast-warm", "cast-green", "cast-blue"}) casts[name] += has(name);
    // The block runs in three stretches by position: 14 scenes with a surface trouble, 10
    // cluttered ones with glare at the largest still, and 8 small papers with strong JPEG
    // compression.
    if (k < 14) {
      EXPECT_TRUE(has("glare") || has("curl") || has("crumple"));
    }
    if (k >= 14 && k < 24) {
      EXPECT_EQ(e["table"], "cluttered");
      EXPECT_TRUE(has("glare"));
      EXPECT_EQ(e["frame"][0], 2592);
    }
    if (k >= 24) {
      EXPECT_TRUE(has("small"));
      EXPECT_LE(e["jpeg"].get<int>(), 30);
    }
  }
  // The counts add up to 32, one cast for each scene, so moving a single scene to another colour
  // fails here.
  EXPECT_EQ(casts, (std::map<std::string, int>{{"cast-blue", 10}, {"cast-green", 11}, {"cast-warm", 11}}));
}

TEST(ReceiptScenes, FarPagesBlockLaysWholePagesAnyWayUpAtTheLargerStills) {
  TempDir dir;
  Json block = generate(dir.path(), {"--set", "far-pages"});
  ASSERT_EQ(block.size(), 32u);
  std::map<std::string, int> ways, pages;
  for (std::size_t k = 0; k < block.size(); ++k) {
    const Json& e = block[k];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["scene"], 2248 + static_cast<int>(k));
    EXPECT_EQ(e["kind"], "a4-invoice");
    EXPECT_TRUE(e["frame"][0] == 1920 || e["frame"][0] == 2592);
    auto has = [&](const char* name) { return std::ranges::find(e["conditions"], Json(name)) != e["conditions"].end(); };
    // A scene without any of the three turning conditions counts as upright. Four keys in the map
    // at the end therefore mean that each way up occurred.
    ++ways[has("quarter-right") ? "right" : has("upside-down") ? "down" : has("quarter-left") ? "left" : "up"];
    ++pages[has("dense") ? "dense" : "labelled"];
    // The page fills 45-67% of the frame along the side it fills most (a tilt or a turn adds a little).
    const Json& c = e["corners"];
    // The limits start inside out, so the first corner replaces all four.
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (int i = 0; i < 4; ++i) {
      left = std::min(left, c[2 * i].get<double>()), right = std::max(right, c[2 * i].get<double>());
      top = std::min(top, c[2 * i + 1].get<double>()), bottom = std::max(bottom, c[2 * i + 1].get<double>());
    }
    // Takes the larger of the two shares. A box of 960x700 in a 1920x1080 frame fills 0.5 across
    // and 0.65 down, so its fill is 0.65.
    double fill = std::max((right - left) / e["frame"][0].get<double>(), (bottom - top) / e["frame"][1].get<double>());
    EXPECT_GE(fill, 0.4);
    EXPECT_LE(fill, 0.75);
  }
  EXPECT_EQ(ways.size(), 4u);
  EXPECT_GE(pages["dense"], 4);
  EXPECT_GE(pages["labelled"], 12);
}

TEST(ReceiptScenes, WarmPlainBlockHoldsWarmCastsThenPlainShopReceipts) {
  TempDir dir;
  Json block = generate(dir.path(), {"--set", "warm-plain"});
  ASSERT_EQ(block.size(), 32u);
  int wide = 0;
  for (std::size_t k = 0; k < block.size(); ++k) {
    const Json& e = block[k];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["scene"], 2300 + static_cast<int>(k));
    EXPECT_EQ(e["set"], "warm-plain");
    auto has = [&](const char* name) { return std::ranges::find(e["conditions"], Json(name)) != e["conditions"].end(); };
    if (k < 20) {
      EXPECT_TRUE(has("cast-warm"));
      EXPECT_TRUE(has("glare") || has("curl") || has("crumple"));
      // Adds one for each 1920 frame, which must come to half of the 20 warm scenes.
      wide += e["frame"][0] == 1920;
    } else {
      EXPECT_EQ(e["kind"], "shop-receipt");
      EXPECT_EQ(e["invoiceNumber"], nullptr);
      EXPECT_EQ(e["frame"], Json::array({1280, 720}));
      // Only these conditions are ruled out; a plain receipt may still be marked with others.
      for (const char* name : {"cast-warm", "cast-green", "cast-blue", "glare", "curl", "crumple", "thumb", "dim", "tinted",
                               "stamp", "low-quality", "soft"}) {
        EXPECT_FALSE(has(name)) << name;
      }
    }
  }
  EXPECT_EQ(wide, 10);
}

TEST(ReceiptScenes, BowedBlockBendsEveryPaperAnyWayUpAtEveryStillSize) {
  TempDir dir;
  Json block = generate(dir.path(), {"--set", "bowed"});
  ASSERT_EQ(block.size(), 40u);
  std::set<std::string> ways, bows;
  std::set<int> widths;
  for (std::size_t k = 0; k < block.size(); ++k) {
    const Json& e = block[k];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["scene"], 2400 + static_cast<int>(k));
    EXPECT_EQ(e["set"], "bowed");
    auto has = [&](const char* name) { return std::ranges::find(e["conditions"], Json(name)) != e["conditions"].end(); };
    // Comparing two bools for inequality demands exactly one of them: a paper with both bows, or
    // with neither, fails.
    EXPECT_NE(has("bow-edges"), has("bow-middle"));
    bows.insert(has("bow-edges") ? "edges" : "middle");
    ways.insert(has("quarter-right") ? "right" : has("upside-down") ? "down" : has("quarter-left") ? "left" : "up");
    widths.insert(e["frame"][0].get<int>());
  }
  EXPECT_EQ(ways.size(), 4u);
  EXPECT_EQ(bows.size(), 2u);
  EXPECT_EQ(widths, (std::set<int>{1280, 1296, 1920, 2592}));
}

TEST(ReceiptScenes, RoughBlockPutsTroublesTogetherOnInvoices) {
  TempDir dir;
  Json block = generate(dir.path(), {"--set", "rough"});
  ASSERT_EQ(block.size(), 40u);
  // Each group's troubles, in turn.
  const std::vector<std::vector<const char*>> groups = {
      {"crumple", "glare"}, {"curl", "glare"}, {"turn", "tilt", "thumb"}, {"crumple", "thumb", "dim"}};
  std::set<int> widths;
  for (std::size_t k = 0; k < block.size(); ++k) {
    const Json& e = block[k];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["scene"], 2500 + static_cast<int>(k));
    EXPECT_EQ(e["set"], "rough");
    EXPECT_TRUE(e["invoiceNumber"].is_string());
    auto has = [&](const char* name) { return std::ranges::find(e["conditions"], Json(name)) != e["conditions"].end(); };
    // The groups take turns by position, ten scenes each: k = 6 is scene 2506 and falls in group
    // 2, which needs turn, tilt and thumb. Further conditions are allowed.
    for (const char* trouble : groups[k % 4]) {
      EXPECT_TRUE(has(trouble)) << trouble;
    }
    // The group with curl and glare must also name one bow, and not both.
    if (k % 4 == 1) {
      EXPECT_NE(has("bow-edges"), has("bow-middle"));
    }
    // The remainder is brought into the range from -45 up to 45. For 72, 117 mod 90 is 27 and
    // gives -18; for 107, 152 mod 90 is 62 and gives 17. The absolute value is taken first because
    // fmod keeps the sign of its first argument. The limits leave 0.1 either side for rounding.
    if (k % 4 == 2) {
      // Turned 16-20° past its quarter turns.
      double past = std::fmod(std::abs(e["angle"].get<double>()) + 45, 90) - 45;
      EXPECT_GE(std::abs(past), 15.9);
      EXPECT_LE(std::abs(past), 20.1);
    }
    widths.insert(e["frame"][0].get<int>());
  }
  EXPECT_EQ(widths, (std::set<int>{1280, 1296, 1920, 2592}));
}

TEST(ReceiptScenes, WrongCallsAreRefusedWithTheUsage) {
  const std::vector<std::vector<std::string>> calls = {
      {}, {"--set", "odd"}, {"--set"}, {"--count", "x"}, {"--count", "-1"}, {"--first", "3y"}, {"--frams"},
  };
  for (const auto& call : calls) {
    TempDir dir;
    std::vector<std::string> argv = {KESTROVA_RECEIPT_SCENES};
    // The empty call goes without a folder too. The others get a usable one, so the option alone
    // is the reason for the refusal, and a folder that appears shows work begun before the options
    // were checked.
    if (!call.empty()) argv.push_back((dir / "out").string());
    argv.insert(argv.end(), call.begin(), call.end());
    auto run = run_process(argv, {}, "");
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(call);
    EXPECT_NE(run.err.find("usage: kestrova-receipt-scenes"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << ::testing::PrintToString(call);
  }
  // An option in the folder's place asks for the usage; no folder of that name is made.
  auto run = run_process({KESTROVA_RECEIPT_SCENES, "--help"}, {}, "");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("usage: kestrova-receipt-scenes"), std::string::npos);
  // The name is relative, so it is looked up in this test's own working directory.
  EXPECT_FALSE(std::filesystem::exists("--help"));
}

}  // namespace
}  // namespace kestrova::ocr
