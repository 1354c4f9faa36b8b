#include "scene_catalog.h"

#include <algorithm>
#include <cmath>

#include "receipt_render.h"
#include "scene_conditions.h"

namespace kestrova::scenes {
namespace {

constexpr ReceiptKind kKinds[5] = {ReceiptKind::ElectronicProof, ReceiptKind::CashRegister, ReceiptKind::ElectronicProof,
                                   ReceiptKind::CashRegister, ReceiptKind::ShopReceipt};

Scene standard_scene(int n) {
  SceneRandom r(static_cast<std::uint64_t>(n) + 1);
  Scene s;
  s.content = make_receipt(kKinds[n % 5], r);
  CameraSetup& c = s.camera;
  if (n % 4 == 3) c.frame_width = 1280, c.frame_height = 960;  // a smaller still: small print
  c.table = static_cast<Table>(n % 3);
  // Turns spread over 0–15° both ways.
  c.angle_degrees = (n % 2 == 0 ? 1 : -1) * ((n * 37) % 151) / 10.0;
  c.far_shrink = r.between(0, 0.08);
  c.paper_height = r.between(0.62, 0.92);
  c.light_low = r.between(0.55, 0.95);
  c.shadow = n % 2 == 0 ? r.between(0.1, 0.35) : 0;
  c.noise = r.between(2, 9);
  c.blur = (n % 7 == 2) ? 2 : (n % 3 == 1) ? 1 : 0;
  c.jpeg_quality = 60 + r.below(33);
  s.ink_grey = n % 3 == 2 ? 105 + r.below(45) : 15 + r.below(35);  // every third print faded
  return s;
}

// The hard set's conditions, one leading each scene in turn; later rounds add a turn, a thumb or
// dim light to the lead.
enum class Lead { Gingham, Checks, Stripes, Floral, Curl, Crumple, GlareOverNumber, Glare, Dim, Long, Thumb, Turn, Faded, Dense };
constexpr int kLeads = 14;
// Rounds from this one on lie turned by quarter turns as well...
constexpr int kQuarterTurnRounds = 4;
// ...up to this one, which lies upright again and brings what cameras found hardest elsewhere: a
// blue gingham (with a crumpled proof on it when gingham leads), a crumpled paper held by a thumb
// on a floral cloth, dim light with a turn of 14°.
constexpr int kBlueGinghamRound = 6;

Scene hard_scene(int n) {
  int i = n - kHardSetFirst, round = i / kLeads;
  auto lead = static_cast<Lead>(i % kLeads);
  SceneRandom r(static_cast<std::uint64_t>(n) * 104729 + 7);
  Scene s;
  CameraSetup& c = s.camera;
  bool large = (i + round) % 2 == 0;
  c.frame_width = large ? 2592 : 1296;
  c.frame_height = large ? 1944 : 972;

  ReceiptKind kind = kKinds[(i + 2 * round) % 5];
  bool needs_number = lead == Lead::GlareOverNumber || lead == Lead::Glare;
  if (needs_number && kind == ReceiptKind::ShopReceipt) kind = ReceiptKind::ElectronicProof;
  bool blue_round = round == kBlueGinghamRound;
  if (blue_round && lead == Lead::Gingham) kind = ReceiptKind::ElectronicProof;
  if (lead == Lead::Long) {
    kind = round % 2 == 0 ? ReceiptKind::CashRegister : ReceiptKind::ShopReceipt;
    s.content = make_long_receipt(kind, 25 + r.below(16), r);
    s.conditions.push_back("long");
  } else if (lead == Lead::Dense) {
    s.content = make_long_receipt(ReceiptKind::A4Invoice, 60 + r.below(16), r);
    s.conditions.push_back("dense");
  } else {
    s.content = make_receipt(kind, r);
  }

  // What every hard scene has: a table, a turn, some tilt, the room's light, a camera's noise.
  c.table = static_cast<Table>(r.below(blue_round ? 8 : 7));
  double sign = r.below(2) == 0 ? 1 : -1;
  c.angle_degrees = sign * (round % 2 == 0 ? r.between(0, 8) : r.between(8, 14));
  c.far_shrink = r.between(0, 0.08);
  c.paper_height = r.between(0.62, 0.9);
  c.light_low = r.between(0.6, 0.95);
  c.shadow = r.below(2) == 0 ? r.between(0.1, 0.3) : 0;
  c.noise = r.between(2, 8);
  c.blur = r.below(3) == 0 ? 1 : 0;
  c.jpeg_quality = 60 + r.below(33);
  s.ink_grey = 15 + r.below(35);

  switch (lead) {
    case Lead::Gingham:
      c.table = blue_round ? Table::BlueGingham : Table::Gingham;
      if (blue_round) {
        c.paper.creases = 5 + r.below(5);
        s.conditions.push_back("crumple");
      }
      break;
    case Lead::Checks: c.table = Table::Checks; break;
    case Lead::Stripes: c.table = Table::Stripes; break;
    case Lead::Floral: c.table = Table::Floral; break;
    case Lead::Curl:
      c.paper.curl_degrees = r.between(30, 55);
      s.conditions.push_back("curl");
      break;
    case Lead::Crumple:
      c.paper.creases = 5 + r.below(5);
      s.ink_grey = 40 + r.below(40);  // a thermal roll's grey print
      s.conditions.push_back("crumple");
      if (blue_round) {
        c.table = Table::Floral;
        thumb(s, r);
      }
      break;
    case Lead::GlareOverNumber:
    case Lead::Glare: {
      double number = line_middle_mm(s.content, invoice_number_line(s.content)) / receipt_height_mm(s.content);
      bool over = lead == Lead::GlareOverNumber;
      c.paper.glare = over ? r.between(0.5, 0.65) : r.between(0.75, 0.92);
      c.paper.glare_u = 0.5 + r.between(-0.15, 0.15);
      c.paper.glare_v = over ? number : number + (r.below(2) == 0 ? 1 : -1) * r.between(0.09, 0.15);
      c.paper.glare_size = r.between(0.14, 0.22);
      s.conditions.push_back(over ? "glare-over-number" : "glare");
      break;
    }
    case Lead::Dim: dim_light(s, r); break;
    case Lead::Long: c.paper_height = r.between(0.9, 0.95); break;
    case Lead::Thumb: thumb(s, r); break;
    case Lead::Turn:
      c.angle_degrees = sign * (blue_round ? 14 : r.between(14, 20));
      c.far_shrink = r.between(0.1, 0.18);
      if (round == 1) thumb(s, r);
      if (round == 2 || blue_round) dim_light(s, r);
      break;
    case Lead::Faded:
      s.ink_grey = 130 + r.below(36);
      c.jpeg_quality = 30 + r.below(21);
      s.conditions.push_back("faded");
      break;
    case Lead::Dense: c.paper_height = r.between(0.88, 0.95); break;
  }
  if (is_patterned(c.table)) s.conditions.insert(s.conditions.begin(), table_name(c.table));
  if (std::abs(c.angle_degrees) >= 14) s.conditions.push_back("turn");
  // In the fifth and sixth rounds the paper lies a quarter turn, half a turn or three quarters the
  // other way: as a camera on a monitor sees a receipt laid down for its user to read.
  if (round >= kQuarterTurnRounds && round < kBlueGinghamRound) {
    static const char* const kQuarterNames[3] = {"quarter-right", "upside-down", "quarter-left"};
    int quarter = (i + round) % 3;
    c.angle_degrees += 90.0 * (quarter + 1);
    s.conditions.push_back(kQuarterNames[quarter]);
  }
  if (c.far_shrink >= 0.1) s.conditions.push_back("tilt");
  fit_in_frame(s);
  return s;
}

}  // namespace

const char* set_name(int n) {
  if (n >= kRoughFirst) return "rough";
  if (n >= kBowedFirst) return "bowed";
  if (n >= kWarmPlainFirst) return "warm-plain";
  if (n >= kFarPagesFirst) return "far-pages";
  if (n >= kFormsFirst) return "forms";
  if (n >= kCastTroubleFirst) return "cast-trouble";
  if (n >= kSmallPaperFirst) return "small-paper";
  if (n >= kVariedSetFirst) return "varied";
  return n >= kHardSetFirst ? "hard" : "standard";
}

Scene make_scene(int n) {
  if (n >= kRoughFirst) return rough_scene(n);
  if (n >= kBowedFirst) return bowed_scene(n);
  if (n >= kWarmPlainFirst) return warm_plain_scene(n);
  if (n >= kFarPagesFirst) return far_page_scene(n);
  if (n >= kCastTroubleFirst && n < kFormsFirst) return cast_trouble_scene(n);
  if (n >= kVariedSetFirst) return varied_scene(n);
  return n >= kHardSetFirst ? hard_scene(n) : standard_scene(n);
}

}  // namespace kestrova::scenes
