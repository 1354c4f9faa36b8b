#pragma once
// Which receipt, paper and camera make scene n. Scenes 0… are the standard set (ordinary desks,
// turns to 15°, the light of a room); scenes from kHardSetFirst on are the hard set: patterned
// cloths, curled and crumpled paper, glare, dim warm light, long and dense prints, a thumb, turns
// to 20° with tilt, faded print at low JPEG quality, at the camera's two still sizes. Scenes from
// kVariedSetFirst on mix what neither names: every font the system has for Chinese, papers lying
// any way up, 16:9 stills, soft webcams, colour casts, tinted paper, stamps, steep tilt, JPEG
// quality 20, and a crop a few pixels off the paper as the page's detector makes it; from
// kSmallPaperFirst on, the same mix with a small paper in a large frame; from kCastTroubleFirst
// on, colour casts with glare, curl, crumple, a cluttered desk or a small paper; from kFormsFirst
// on, invoice forms whose number stands behind a label; from kFarPagesFirst on, A4 pages
// further from the camera; from kWarmPlainFirst on, warm casts on crumpled, curled or glaring
// paper and plain shop receipts at 1280x720; from kBowedFirst on, papers bowed across their width
// (lines bent by the lift), any way up, with a crease, a thumb or glare now and then; from
// kRoughFirst on, two or three troubles at once on one paper.

#include <string>
#include <vector>

#include "camera_frame.h"
#include "receipt_content.h"

namespace kestrova::scenes {

constexpr int kHardSetFirst = 1000;
constexpr int kStandardSetCount = 40;
constexpr int kHardSetCount = 98;
constexpr int kVariedSetFirst = 2000;
constexpr int kVariedSetCount = 64;
// A second varied block, drawn as the first, with the paper at about half the size in the frame.
constexpr int kSmallPaperFirst = kVariedSetFirst + kVariedSetCount;
constexpr int kSmallPaperCount = 16;
// A block with a warm, green or blue cast on every scene (in turn): with glare, curl or crumple;
// an A4 page or a proof with a long glare on the cluttered desk at 2592x1944; a small paper in a
// large frame at JPEG quality 20-30.
constexpr int kCastTroubleFirst = kSmallPaperFirst + kSmallPaperCount;
constexpr int kCastTroubleCount = 32;
// A third varied block of invoice forms whose number stands behind a label (A4 and half-A4), with
// a proof or register invoice now and then.
constexpr int kFormsFirst = 2200;
constexpr int kFormsCount = 48;
// A block of whole A4 invoice pages (dense, or their number behind a label in the header) lying
// further from the camera (45-67% of the frame along the side the page fills most), any way up.
constexpr int kFarPagesFirst = kFormsFirst + kFormsCount;
constexpr int kFarPagesCount = 32;
// A block of papers under a warm cast of varying strength, crumpled, curled, glaring or curled with
// glare, half of them at 1920x1080; then plain shop receipts in ordinary light at 1280x720.
constexpr int kWarmPlainFirst = 2300;
constexpr int kWarmPlainWarmCount = 20;
constexpr int kWarmPlainCount = 32;
// A block of papers bowed across their width, their lines bent, at every still size and way up.
constexpr int kBowedFirst = 2400;
constexpr int kBowedCount = 40;
// A block of papers with troubles together: deep creases with glare close beside the number,
// curled and bowed with glare, a thumb over the edge of a paper turned 16-20° and tilted, creases
// with a thumb in dim light.
constexpr int kRoughFirst = 2500;
constexpr int kRoughCount = 40;

struct Scene {
  ReceiptContent content;
  CameraSetup camera;
  int ink_grey = 30;
  std::string font = "Noto Sans Mono CJK TC";
  double stamp_at = 0;  // a red stamp this far down the print (0: none)
  std::vector<std::string> conditions;  // the hard set's names for what makes the scene hard
};

Scene make_scene(int n);
Scene varied_scene(int n);
Scene cast_trouble_scene(int n);
Scene far_page_scene(int n);
Scene warm_plain_scene(int n);
Scene bowed_scene(int n);
Scene rough_scene(int n);
// The set a scene belongs to, as the manifest names it.
const char* set_name(int n);

}  // namespace kestrova::scenes
