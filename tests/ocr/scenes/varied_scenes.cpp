// The varied set: each scene draws its font, frame, way up, cloth, light, camera and paper on its
// own, so no condition comes only with one other and a reader cannot learn a set's habits. The
// cast-trouble block after it puts a colour cast on every scene, with what made casts hardest; the
// warm-plain block puts a warm cast of varying strength on a crumpled, curled or glaring paper, and
// photographs plain shop receipts in ordinary light at 1280x720; the bowed block bends every paper
// across its width; the rough block puts two or three troubles on one paper.

#include <algorithm>
#include <array>
#include <cmath>

#include "receipt_render.h"
#include "scene_catalog.h"
#include "scene_conditions.h"

namespace kestrova::scenes {
namespace {

struct Font {
  const char* family;
  const char* name;
};
constexpr Font kFonts[6] = {{"Noto Sans Mono CJK TC", "font-mono"}, {"Noto Sans CJK TC", "font-sans"},
                            {"AR PL UMing TW", "font-ming"},        {"AR PL UKai TW", "font-kai"},
                            {"WenQuanYi Zen Hei", "font-zenhei"},   {"WenQuanYi Micro Hei", "font-microhei"}};
constexpr int kFrames[4][2] = {{1280, 720}, {1920, 1080}, {1296, 972}, {2592, 1944}};
constexpr ReceiptKind kKinds[6] = {ReceiptKind::ElectronicProof, ReceiptKind::CashRegister, ReceiptKind::ShopReceipt,
                                   ReceiptKind::ElectronicProof, ReceiptKind::CashRegister, ReceiptKind::A4Invoice};
constexpr const char* kQuarterNames[4] = {"", "quarter-right", "upside-down", "quarter-left"};

void draw_font(Scene& s, SceneRandom& r) {
  const Font& font = kFonts[r.below(6)];
  s.font = font.family;
  s.conditions.push_back(font.name);
}

// Any table, named when patterned.
void draw_table(Scene& s, SceneRandom& r) {
  s.camera.table = static_cast<Table>(r.below(8));
  if (is_patterned(s.camera.table)) s.conditions.push_back(table_name(s.camera.table));
}

void colour_cast(Scene& s, SceneRandom& r) {
  switch (r.below(6)) {
    case 0: s.camera.cast = {1, 0.9, 0.72}, s.conditions.push_back("cast-warm"); break;
    case 1: s.camera.cast = {0.86, 1, 0.84}, s.conditions.push_back("cast-green"); break;
    case 2: s.camera.cast = {0.8, 0.9, 1}, s.conditions.push_back("cast-blue"); break;
    default: break;
  }
}

void paper_and_stamp(Scene& s, SceneRandom& r) {
  CameraSetup& c = s.camera;
  switch (r.below(8)) {
    case 0: c.paper_colour = {246, 236, 196}, s.conditions.push_back("tinted"); break;
    case 1: c.paper_colour = {245, 220, 222}, s.conditions.push_back("tinted"); break;
    case 2: c.paper_colour = {222, 234, 246}, s.conditions.push_back("tinted"); break;
    default: break;
  }
  if (r.below(5) == 0) {
    int line = invoice_number_line(s.content);
    double number = line < 0 ? 0.2 : line_middle_mm(s.content, line) / receipt_height_mm(s.content);
    s.stamp_at = number < 0.5 ? r.between(0.7, 0.85) : r.between(0.15, 0.3);
    c.coloured_print = true;
    s.conditions.push_back("stamp");
  }
}

// One scene in `one_in` through a soft webcam: half the frame's detail.
void soft_webcam(Scene& s, SceneRandom& r, int one_in) {
  if (r.below(one_in) != 0) return;
  s.camera.detail = 0.5;
  s.conditions.push_back("soft");
}

void curl(Scene& s, SceneRandom& r) {
  s.camera.paper.curl_degrees = r.between(25, 50);
  s.conditions.push_back("curl");
}

void crumple(Scene& s, SceneRandom& r) {
  s.camera.paper.creases = 4 + r.below(6);
  s.conditions.push_back("crumple");
}

// A highlight beside the invoice number, never over it; `longest` its largest half length.
void glare(Scene& s, SceneRandom& r, double longest = 0.18) {
  PaperShape& p = s.camera.paper;
  int line = invoice_number_line(s.content);
  double number = line < 0 ? 0.5 : line_middle_mm(s.content, line) / receipt_height_mm(s.content);
  p.glare = r.between(0.7, 0.9);
  p.glare_u = 0.5 + r.between(-0.2, 0.2);
  p.glare_v = std::fmod(number + r.between(0.2, 0.35), 1.0);
  p.glare_size = r.between(0.1, longest);
  s.conditions.push_back("glare");
}

// At most one of what bends, marks or darkens the paper.
void trouble(Scene& s, SceneRandom& r) {
  switch (r.below(9)) {
    case 0: curl(s, r); break;
    case 1: crumple(s, r); break;
    case 2: glare(s, r); break;
    case 3: thumb(s, r); break;
    case 4: dim_light(s, r); break;
    default: break;
  }
}

struct PaperHeight {
  double low, high;  // of the frame's height
};

// How the paper lies (its turn past the quarter turns, the tilt, its size) and the room's light
// and ink, drawn in the same order by every varied block; a small paper is 0.55 of its size.
void lay_and_light(Scene& s, SceneRandom& r, int quarter, PaperHeight height, bool small) {
  CameraSetup& c = s.camera;
  double turn = r.below(3) == 0 ? r.between(12, 20) : r.between(0, 8);
  c.angle_degrees = 90.0 * quarter + (r.below(2) == 0 ? turn : -turn);
  if (turn >= 12) s.conditions.push_back("turn");
  c.far_shrink = r.below(4) == 0 ? r.between(0.18, 0.25) : r.between(0, 0.08);
  if (c.far_shrink >= 0.1) s.conditions.push_back("tilt");
  c.paper_height = r.between(height.low, height.high);
  if (small) {
    c.paper_height *= 0.55;
    s.conditions.push_back("small");
  }
  c.light_low = r.between(0.55, 0.95);
  c.shadow = r.below(2) == 0 ? r.between(0.1, 0.3) : 0;
  c.noise = r.between(2, 10);
  c.blur = r.below(4) == 0 ? 1 : 0;
  s.ink_grey = r.below(4) == 0 ? 100 + r.below(40) : 15 + r.below(35);
  if (s.ink_grey >= 100) s.conditions.push_back("faded");
}

// How the page's detector misses the paper's bounds: a few pixels either way at every side, and
// now and then a side cut into the paper.
void detector_crop(Scene& s, SceneRandom& r) {
  CameraSetup& c = s.camera;
  double px = c.frame_height / 1080.0;
  for (double& side : c.crop_margin) side = r.between(-6, 14) * px;
  if (r.below(5) == 0) {
    c.crop_margin[static_cast<std::size_t>(r.below(4))] = -r.between(0.01, 0.025) * c.frame_height;
    s.conditions.push_back("cut");
  }
}

constexpr std::array<double, 3> kCasts[3] = {{1, 0.9, 0.72}, {0.86, 1, 0.84}, {0.8, 0.9, 1}};
constexpr const char* kCastNames[3] = {"cast-warm", "cast-green", "cast-blue"};

}  // namespace

Scene cast_trouble_scene(int n) {
  int i = n - kCastTroubleFirst;
  enum class Group { Paper, ClutteredPage, Small };
  Group group = i < 14 ? Group::Paper : i < 24 ? Group::ClutteredPage : Group::Small;
  SceneRandom r(static_cast<std::uint64_t>(n) * 6133 + 11);
  Scene s;
  CameraSetup& c = s.camera;
  const int* frame = group == Group::Paper ? kFrames[i % 4] : group == Group::Small && i % 2 == 1 ? kFrames[1] : kFrames[3];
  c.frame_width = frame[0];
  c.frame_height = frame[1];
  ReceiptKind kind = kKinds[r.below(6)];
  if (group == Group::ClutteredPage) kind = i % 2 == 0 ? ReceiptKind::A4Invoice : ReceiptKind::ElectronicProof;
  s.content = make_receipt(kind, r);
  draw_font(s, r);
  int quarter = r.below(3) == 0 ? 1 + r.below(3) : 0;
  if (quarter > 0) s.conditions.push_back(kQuarterNames[quarter]);

  c.table = group == Group::ClutteredPage ? Table::Cluttered : static_cast<Table>(r.below(8));
  if (is_patterned(c.table)) s.conditions.push_back(table_name(c.table));
  if (group == Group::ClutteredPage) s.conditions.push_back("cluttered");
  lay_and_light(s, r, quarter, {0.6, 0.92}, group == Group::Small);
  bool low_quality = group == Group::Small || r.below(5) == 0;
  c.jpeg_quality = low_quality ? 20 + r.below(11) : 55 + r.below(38);
  if (low_quality) s.conditions.push_back("low-quality");
  soft_webcam(s, r, 4);
  c.cast = kCasts[i % 3];
  s.conditions.push_back(kCastNames[i % 3]);
  paper_and_stamp(s, r);
  switch (group) {
    case Group::Paper:
      // Glare, curl or crumple with each cast in turn; a curled paper catches the light too.
      if ((i / 3) % 3 == 0) glare(s, r);
      if ((i / 3) % 3 == 1) {
        curl(s, r);
        if (r.below(2) == 0) glare(s, r);
      }
      if ((i / 3) % 3 == 2) crumple(s, r);
      break;
    case Group::ClutteredPage: glare(s, r, 0.3); break;
    case Group::Small:
      if (r.below(2) == 0) glare(s, r);
      else trouble(s, r);
      break;
  }
  detector_crop(s, r);
  fit_in_frame(s);
  return s;
}

Scene far_page_scene(int n) {
  int i = n - kFarPagesFirst;
  SceneRandom r(static_cast<std::uint64_t>(n) * 3571 + 5);
  Scene s;
  CameraSetup& c = s.camera;
  // A page lying further away is photographed at the two largest stills: at fewer lines its small
  // print would be a few pixels high, more than any person could read.
  const int* frame = kFrames[i % 2 == 0 ? 1 : 3];
  c.frame_width = frame[0];
  c.frame_height = frame[1];
  int quarter = (i / 2) % 4;
  // Whole pages only: a half sheet's small number this far away is a few pixels high.
  if (r.below(3) == 0) {
    s.content = make_long_receipt(ReceiptKind::A4Invoice, 30 + r.below(10), r);
    s.conditions.push_back("dense");
  } else {
    s.content = make_labelled_page(r);
    s.conditions.push_back(s.content.boxed ? "labelled-page+boxed" : "labelled-page");
  }
  draw_font(s, r);
  if (quarter > 0) s.conditions.push_back(kQuarterNames[quarter]);
  draw_table(s, r);
  lay_and_light(s, r, quarter, {0.45, 0.67}, false);
  // The share drawn is of the frame along the side the paper fills most, whichever way it lies.
  double a = c.angle_degrees * M_PI / 180, rh = receipt_height_mm(s.content), rw = s.content.width_mm;
  double ca = std::abs(std::cos(a)), sa = std::abs(std::sin(a));
  double across = (rw * ca + rh * sa) / rh * c.frame_height / c.frame_width, down = (rw * sa + rh * ca) / rh;
  c.paper_height /= std::max(across, down);
  c.jpeg_quality = r.below(5) == 0 ? 30 + r.below(21) : 60 + r.below(31);
  if (c.jpeg_quality < 60) s.conditions.push_back("low-quality");
  soft_webcam(s, r, 5);
  colour_cast(s, r);
  trouble(s, r);
  detector_crop(s, r);
  fit_in_frame(s);
  return s;
}

Scene warm_plain_scene(int n) {
  int i = n - kWarmPlainFirst;
  bool warm = i < kWarmPlainWarmCount;
  SceneRandom r(static_cast<std::uint64_t>(n) * 4271 + 29);
  Scene s;
  CameraSetup& c = s.camera;
  // Half the warm scenes at 1920x1080, the rest at the other sizes; the plain receipts all at 1280x720.
  const int* frame = !warm ? kFrames[0] : i % 2 == 0 ? kFrames[1] : kFrames[(i / 2) % 2 == 0 ? 0 : 2 + (i / 4) % 2];
  c.frame_width = frame[0];
  c.frame_height = frame[1];
  s.content = make_receipt(warm ? kKinds[r.below(6)] : ReceiptKind::ShopReceipt, r);
  draw_font(s, r);
  int quarter = warm && r.below(3) == 0 ? 1 + r.below(3) : 0;
  if (quarter > 0) s.conditions.push_back(kQuarterNames[quarter]);
  draw_table(s, r);
  lay_and_light(s, r, quarter, {0.6, 0.92}, false);
  c.jpeg_quality = 55 + r.below(38);
  if (!warm) {
    detector_crop(s, r);
    fit_in_frame(s);
    return s;
  }
  soft_webcam(s, r, 4);
  // A white balance gone warm by more or less than the varied set's one cast.
  c.cast = {1, r.between(0.86, 0.94), r.between(0.62, 0.8)};
  s.conditions.push_back("cast-warm");
  paper_and_stamp(s, r);
  switch ((i / 2) % 4) {
    case 0: crumple(s, r); break;
    case 1:
      curl(s, r);
      glare(s, r);
      break;
    case 2: glare(s, r); break;
    default: curl(s, r); break;
  }
  detector_crop(s, r);
  fit_in_frame(s);
  return s;
}

Scene varied_scene(int n) {
  int i = n - kVariedSetFirst;
  SceneRandom r(static_cast<std::uint64_t>(n) * 7727 + 3);
  Scene s;
  CameraSetup& c = s.camera;
  bool form = n >= kFormsFirst;
  // An office's form is photographed larger than a till receipt: a 1280x720 still would leave
  // its small print a few pixels high, more than any person could read.
  int frame = form && i % 4 == 0 ? 3 : i % 4;
  c.frame_width = kFrames[frame][0];
  c.frame_height = kFrames[frame][1];
  int quarter = (i / 4) % 4;
  if (form && r.below(3) != 0) {
    s.content = make_labelled_form(r);
    s.conditions.push_back(s.content.boxed ? "labelled+boxed" : "labelled");
  } else {
    s.content = make_receipt(kKinds[r.below(6)], r);
  }
  draw_font(s, r);
  if (quarter > 0) s.conditions.push_back(kQuarterNames[quarter]);

  draw_table(s, r);
  bool small = n >= kSmallPaperFirst && n < kSmallPaperFirst + kSmallPaperCount;
  lay_and_light(s, r, quarter, form ? PaperHeight{0.75, 0.95} : PaperHeight{0.6, 0.92}, small);
  if (r.below(5) == 0) {
    c.jpeg_quality = 20 + r.below(11);
    s.conditions.push_back("low-quality");
  } else {
    c.jpeg_quality = 55 + r.below(38);
  }
  soft_webcam(s, r, 4);
  colour_cast(s, r);
  paper_and_stamp(s, r);
  trouble(s, r);
  detector_crop(s, r);
  fit_in_frame(s);
  return s;
}

Scene bowed_scene(int n) {
  int i = n - kBowedFirst;
  SceneRandom r(static_cast<std::uint64_t>(n) * 7919 + 31);
  Scene s;
  CameraSetup& c = s.camera;
  const int* frame = kFrames[i % 4];
  c.frame_width = frame[0];
  c.frame_height = frame[1];
  s.content = make_receipt(kKinds[r.below(6)], r);
  draw_font(s, r);
  int quarter = (i / 4) % 4;
  if (quarter > 0) s.conditions.push_back(kQuarterNames[quarter]);
  draw_table(s, r);
  lay_and_light(s, r, quarter, {0.6, 0.92}, false);
  c.jpeg_quality = 55 + r.below(38);
  soft_webcam(s, r, 5);
  colour_cast(s, r);
  // Edges lifted or the middle, by 4-12% of the print's size where most lifted.
  c.paper.bow = (r.below(2) == 0 ? 1 : -1) * r.between(0.04, 0.12);
  s.conditions.push_back(c.paper.bow > 0 ? "bow-edges" : "bow-middle");
  switch (r.below(6)) {
    case 0: crumple(s, r); break;
    case 1: thumb(s, r); break;
    case 2: glare(s, r); break;
    default: break;
  }
  detector_crop(s, r);
  fit_in_frame(s);
  return s;
}

Scene rough_scene(int n) {
  int i = n - kRoughFirst;
  enum class Group { CreasedGlare, CurledGlare, ThumbTurned, CreasedThumbDim };
  auto group = static_cast<Group>(i % 4);
  SceneRandom r(static_cast<std::uint64_t>(n) * 6871 + 17);
  Scene s;
  CameraSetup& c = s.camera;
  const int* frame = kFrames[(i / 4) % 4];
  c.frame_width = frame[0];
  c.frame_height = frame[1];
  // Papers with a number to read: proofs and cash-register invoices.
  s.content = make_receipt(r.below(3) == 0 ? ReceiptKind::CashRegister : ReceiptKind::ElectronicProof, r);
  draw_font(s, r);
  int quarter = r.below(3) == 0 ? 1 + r.below(3) : 0;
  if (quarter > 0) s.conditions.push_back(kQuarterNames[quarter]);
  draw_table(s, r);
  lay_and_light(s, r, quarter, {0.6, 0.9}, false);
  c.jpeg_quality = 45 + r.below(45);
  soft_webcam(s, r, 5);
  colour_cast(s, r);
  PaperShape& p = c.paper;
  double number = line_middle_mm(s.content, invoice_number_line(s.content)) / receipt_height_mm(s.content);
  // A highlight this close beside the number: its edge reaches the number's neighbours.
  auto close_glare = [&] {
    p.glare = r.between(0.75, 0.95);
    p.glare_u = 0.5 + r.between(-0.2, 0.2);
    p.glare_v = std::clamp(number + (r.below(2) == 0 ? 1 : -1) * r.between(0.1, 0.16), 0.0, 1.0);
    p.glare_size = r.between(0.1, 0.16);
    s.conditions.push_back("glare");
  };
  switch (group) {
    case Group::CreasedGlare:
      p.creases = 8 + r.below(7);
      s.conditions.push_back("crumple");
      close_glare();
      break;
    case Group::CurledGlare:
      p.curl_degrees = r.between(35, 60);
      p.bow = (r.below(2) == 0 ? 1 : -1) * r.between(0.04, 0.1);
      s.conditions.push_back("curl");
      s.conditions.push_back(p.bow > 0 ? "bow-edges" : "bow-middle");
      close_glare();
      break;
    case Group::ThumbTurned: {
      double turn = r.between(16, 20) * (r.below(2) == 0 ? 1 : -1);
      c.angle_degrees = 90.0 * quarter + turn;
      c.far_shrink = r.between(0.1, 0.2);
      if (std::ranges::find(s.conditions, std::string("turn")) == s.conditions.end()) s.conditions.push_back("turn");
      if (std::ranges::find(s.conditions, std::string("tilt")) == s.conditions.end()) s.conditions.push_back("tilt");
      thumb(s, r);
      break;
    }
    case Group::CreasedThumbDim:
      p.creases = 6 + r.below(6);
      s.conditions.push_back("crumple");
      thumb(s, r);
      dim_light(s, r);
      break;
  }
  detector_crop(s, r);
  fit_in_frame(s);
  return s;
}

}  // namespace kestrova::scenes
