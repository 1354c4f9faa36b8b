/*
 * Makes up the text of random receipts as a list of printed lines, along with the values a reader
 * should find in them. common() first draws the number, dates, shop and items, whatever the
 * layout; then make_receipt_of(), or labelled_form() for office forms, arranges them and records
 * number, period and total beside the lines. The public functions at the end differ in the layout
 * they pick and the number of items they ask for. Both steps draw from the same SceneRandom, so
 * adding or moving a draw changes what follows it.
 */
#include "receipt_content.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kestrova::scenes {
namespace {

// Track letters without I and O, which print like digits in many receipt fonts.
constexpr const char* kTrackLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";

struct Item {
  const char* name;
  int price;
};
constexpr std::array<Item, 12> kItems = {{{"咖啡", 55},      {"COFFEE", 65},   {"三明治", 45},  {"SANDWICH", 85},
                                          {"礦泉水", 20},    {"WATER", 25},    {"茶葉蛋", 13},  {"TEA", 30},
                                          {"御飯糰", 35},    {"BREAD", 42},    {"牛奶", 38},    {"NOODLES", 79}}};
constexpr std::array<const char*, 6> kShops = {"全聯福利中心", "好鄰居便利商店", "GREEN LEAF CAFE",
                                               "大同書局",     "SUNNY MART",     "小巷麵包坊"};

std::string two(int n) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

PrintedLine text(std::string left, double size, bool bold = false, std::string right = {}) {
  return {PrintedLine::Part::Text, std::move(left), std::move(right), size, bold};
}
// A line that is not text: both strings are empty and the size is 0, so only its kind counts.
PrintedLine part(PrintedLine::Part kind) { return {kind, {}, {}, 0, false}; }

struct Common {
  std::string number, period, date, time, seller, shop;
  std::vector<std::pair<std::string, int>> items;
  int total = 0;
};

// An item_count of 0 means a random count of two to five. The total is summed from the same line
// prices that go into the items, so the two agree.
Common common(SceneRandom& r, int item_count = 0) {
  Common c;
  // Two letters, a dash and eight digits. The 24 must stay equal to the length of kTrackLetters.
  c.number = std::string{kTrackLetters[r.below(24)], kTrackLetters[r.below(24)]} + "-" + r.digits(8);
  int year = 113 + r.below(3);
  // The odd month that opens a two-month period. With year 114 and first = 5 the period reads
  // 114年05-06月, and the date below falls in May or June of 2025, since 1911 is added to the year.
  int first = 1 + 2 * r.below(6);
  c.period = std::to_string(year) + "年" + two(first) + "-" + two(first + 1) + "月";
  // The month is one of the period's two, and days stop at 28 so that the date exists in any
  // month.
  c.date = std::to_string(year + 1911) + "-" + two(first + r.below(2)) + "-" + two(1 + r.below(28));
  c.time = two(8 + r.below(13)) + ":" + two(r.below(60)) + ":" + two(r.below(60));
  c.seller = r.digits(8);
  c.shop = kShops[static_cast<std::size_t>(r.below(static_cast<int>(kShops.size())))];
  // Drawn even when item_count replaces it, so a fixed count does not shift the draws that follow.
  int count = 2 + r.below(4);
  if (item_count > 0) count = item_count;
  for (int i = 0; i < count; ++i) {
    const Item& item = kItems[static_cast<std::size_t>(r.below(static_cast<int>(kItems.size())))];
    int quantity = 1 + r.below(3);
    // The price is for the whole line: two coffees at 55 are stored as 110. The same item may turn
    // up on several lines.
    c.items.emplace_back(std::string(item.name) + " x" + std::to_string(quantity), item.price * quantity);
    c.total += item.price * quantity;
  }
  return c;
}

void add_items(ReceiptContent& out, const Common& c, double size) {
  for (const auto& [name, price] : c.items) out.lines.push_back(text(name, size, false, std::to_string(price)));
}

}  // namespace

const char* kind_name(ReceiptKind kind) {
  switch (kind) {
    case ReceiptKind::ElectronicProof: return "electronic-proof";
    case ReceiptKind::CashRegister: return "cash-register";
    case ReceiptKind::ShopReceipt: return "shop-receipt";
    case ReceiptKind::A4Invoice: return "a4-invoice";
  }
  return "?";
}

// The shop receipt is the one kind that make_receipt_of() gives no invoice number or period.
const char* expected_category(ReceiptKind kind) { return kind == ReceiptKind::ShopReceipt ? "suspect" : "valid"; }

// Looks for a line whose left text is exactly the number. The result is -1 for a receipt without a
// number, and also for a labelled form, where the label stands in front of it on the same line.
int invoice_number_line(const ReceiptContent& content) {
  if (!content.invoice_number) return -1;
  for (std::size_t i = 0; i < content.lines.size(); ++i) {
    if (content.lines[i].left == *content.invoice_number) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// A dense A4 invoice page: small print in a table of items, the totals and a paragraph of notes.
ReceiptContent a4_page(const Common& c, SceneRandom& r) {
  ReceiptContent out;
  out.kind = ReceiptKind::A4Invoice;
  out.width_mm = 210;
  out.invoice_number = c.number;
  out.invoice_period = c.period;
  out.total = std::to_string(c.total);
  double small = 2.2;
  out.lines = {text(c.shop + " 股份有限公司", 4.2, true), text("電子發票證明聯", 5.0, true), text(c.period, 4.6, true),
               text(c.number, 5.0, true), text("開立日期 " + c.date + " " + c.time, small, false, "格式 25"),
               text("賣方統一編號 " + c.seller, small, false, "買方統一編號 " + r.digits(8)),
               text("地址 台北市中正區重慶南路一段" + std::to_string(10 + r.below(90)) + "號", small, false,
                    "電話 02-" + r.digits(8)),
               part(PrintedLine::Part::Gap), text("品名 數量 單價", small, true, "金額")};
  for (const auto& [name, price] : c.items) out.lines.push_back(text(name + " 單價" + std::to_string(price), small, false, std::to_string(price)));
  // The total already includes 5% tax, so the tax is 5/105 of it, rounded down. A total of 210
  // gives 10 and 200; a total of 100 gives 4 and 96. Taking the net as total minus tax makes the
  // printed sums add up despite the rounding.
  int tax = c.total * 5 / 105;
  out.lines.push_back(part(PrintedLine::Part::Gap));
  out.lines.push_back(text("銷售額合計", small, false, std::to_string(c.total - tax)));
  out.lines.push_back(text("營業稅", small, false, std::to_string(tax)));
  out.lines.push_back(text("總計", 3.0, true, out.total));
  out.lines.push_back(text("備註 本發票依統一發票使用辦法開立，如需退換貨請持本證明聯", small));
  out.lines.push_back(text("於七日內至原門市辦理，逾期恕不受理。中獎發票請於領獎期間內", small));
  out.lines.push_back(text("持證明聯正本至各地郵局兌領，查詢網址請見財政部電子發票整合", small));
  return out;
}

// An invoice form as an office's billing program prints it on half an A4 sheet or smaller: the number in
// print hardly larger than the rest, behind its label, with the buyer's and seller's tax ids
// behind theirs a line or two below.
ReceiptContent labelled_form(const Common& c, SceneRandom& r, bool whole_page = false) {
  ReceiptContent out;
  out.kind = ReceiptKind::A4Invoice;
  // Two forms in three are 210 mm wide, the rest 148. A whole page skips this draw.
  out.width_mm = whole_page || r.below(3) != 0 ? 210 : 148;
  // Keeps the half sheet's proportions: 148 mm high for the wide form, about 104 for the narrow
  // one.
  out.least_height_mm = whole_page ? 297 : out.width_mm * 148 / 210;  // half a sheet, the long side across
  out.invoice_number = c.number;
  out.invoice_period = c.period;
  out.total = std::to_string(c.total);
  double small = r.between(2.2, 2.8);
  double number_size = whole_page ? r.between(3.6, 5.0) : r.between(2.8, 3.8);
  bool number_bold = r.below(2) == 0;
  // Half the forms rule their fields and rows into boxes.
  out.boxed = r.below(2) == 0;
  // Does nothing on a form without boxes, so the layout below can call it wherever a box would
  // end.
  auto rule = [&] {
    if (out.boxed) out.lines.push_back(part(PrintedLine::Part::Rule));
  };
  static constexpr std::array<const char*, 3> kTitles = {"統一發票(三聯式)", "電子發票證明聯", "統一發票(二聯式)"};
  static constexpr std::array<const char*, 3> kLabels = {"發票號碼：", "發票號碼 ", "字軌號碼："};
  static constexpr std::array<const char*, 3> kBuyers = {"宏達企業有限公司", "光明文具行", "青山貿易股份有限公司"};
  std::string label = kLabels[static_cast<std::size_t>(r.below(3))];
  std::string buyer_id = "統一編號：" + r.digits(8);
  out.lines = {text(c.shop + " 股份有限公司", 4.0, true), text(kTitles[static_cast<std::size_t>(r.below(3))], 4.4, true),
               text("中華民國 " + c.period, 3.2)};
  rule();
  // The number on a line of its own, or on the left of the date.
  if (r.below(2) == 0) {
    // The number shares its string with the label, while out.invoice_number holds the bare number.
    out.lines.push_back(text(label + c.number, number_size, number_bold));
    out.lines.push_back(text("開立日期：" + c.date, small, false, "第 1 頁"));
  } else {
    out.lines.push_back(text(label + c.number, number_size, number_bold, "開立日期：" + c.date));
  }
  rule();
  out.lines.push_back(text("買受人：" + std::string(kBuyers[static_cast<std::size_t>(r.below(3))]), small, false, buyer_id));
  out.lines.push_back(text("賣方統一編號：" + c.seller, small, false, "電話：02-" + r.digits(8)));
  out.lines.push_back(text("地址：台北市大安區信義路三段" + std::to_string(10 + r.below(190)) + "號", small));
  // One separator either way: a line for boxed forms, a gap for the others.
  if (out.boxed) rule();
  else out.lines.push_back(part(PrintedLine::Part::Gap));
  out.lines.push_back(text("品名 數量 單價", small, true, "金額 備註"));
  rule();
  for (const auto& [name, price] : c.items) {
    out.lines.push_back(text(name + " 單價" + std::to_string(price), small, false, std::to_string(price)));
    rule();
  }
  int tax = c.total * 5 / 105;
  // Boxed forms already have the rule drawn after their last item.
  if (!out.boxed) out.lines.push_back(part(PrintedLine::Part::Gap));
  out.lines.push_back(text("銷售額合計", small, false, std::to_string(c.total - tax)));
  out.lines.push_back(text("營業稅", small, false, std::to_string(tax)));
  out.lines.push_back(text("總計", small + 0.4, true, out.total));
  rule();
  out.lines.push_back(text("備註：本發票依統一發票使用辦法開立，如有錯誤請於七日內通知", small));
  return out;
}

// Fills in the layout for one kind from values drawn beforehand; what only that layout prints,
// such as the random code or the buyer's id, is drawn here.
ReceiptContent make_receipt_of(ReceiptKind kind, const Common& c, SceneRandom& r) {
  ReceiptContent out;
  out.kind = kind;
  out.total = std::to_string(c.total);
  using Part = PrintedLine::Part;
  switch (kind) {
    case ReceiptKind::ElectronicProof:
      // A 57 mm proof: the period and the number large and bold, the codes at the foot.
      out.width_mm = 57;
      out.invoice_number = c.number;
      out.invoice_period = c.period;
      // The proof lists no items; they show only through the total printed beside the random code.
      out.lines = {text(c.shop, 3.4, true), text("電子發票證明聯", 4.2, true), text(c.period, 4.8, true),
                   text(c.number, 4.8, true), text(c.date + " " + c.time, 2.4),
                   text("隨機碼 " + r.digits(4), 2.4, false, "總計 " + out.total),
                   text("賣方 " + c.seller, 2.4, false, "買方 " + r.digits(8)), part(Part::Barcode),
                   part(Part::QrPair), text("退貨憑電子發票證明聯正本辦理", 2.0)};
      break;
    case ReceiptKind::CashRegister:
      out.width_mm = 76;
      out.invoice_number = c.number;
      out.invoice_period = c.period;
      out.lines = {text(c.shop, 3.4, true), text("統一發票(收銀機)", 3.6, true), text("中華民國" + c.period, 3.4),
                   text(c.number, 4.0, true), text("統一編號 " + c.seller, 2.6), text(c.date + " " + c.time, 2.6),
                   part(Part::Gap)};
      add_items(out, c, 2.6);
      out.lines.push_back(text("總計", 3.0, true, out.total));
      out.lines.push_back(text("謝謝光臨", 2.6));
      break;
    case ReceiptKind::ShopReceipt:
      out.width_mm = 80;
      // The slip number goes into the text alone; invoice_number stays unset, so
      // invoice_number_line() returns -1.
      out.lines = {text(c.shop, 3.6, true), text("交易明細 RECEIPT", 2.8), text(c.date + " " + c.time, 2.6),
                   text("單號 " + r.digits(6), 2.6), part(Part::Gap)};
      add_items(out, c, 2.6);
      out.lines.push_back(text("TOTAL", 3.0, true, out.total));
      out.lines.push_back(text("THANK YOU 謝謝光臨", 2.6));
      break;
    // a4_page() builds its own content, and what was set in out above is dropped.
    case ReceiptKind::A4Invoice: return a4_page(c, r);
  }
  return out;
}

}  // namespace

ReceiptContent make_long_receipt(ReceiptKind kind, int lines, SceneRandom& r) {
  // The register invoice and the shop receipt put nine lines around their items, the A4 page
  // sixteen.
  int around = kind == ReceiptKind::A4Invoice ? 16 : 9;
  // An A4 page of 40 lines gets 24 items, gaps counting as lines. At least one item is asked for,
  // because 0 would make common() choose a random count.
  return make_receipt_of(kind, common(r, std::max(1, lines - around)), r);
}

ReceiptContent make_receipt(ReceiptKind kind, SceneRandom& r) { return make_receipt_of(kind, common(r), r); }

ReceiptContent make_labelled_form(SceneRandom& r) {
  Common c = common(r);
  return labelled_form(c, r);
}

ReceiptContent make_labelled_page(SceneRandom& r) {
  // Asks for 14 to 23 items, against two to five on the smaller form, and the page is at least 297
  // mm high however few lines it has.
  Common c = common(r, 14 + r.below(10));
  return labelled_form(c, r, true);
}

}  // namespace kestrova::scenes
