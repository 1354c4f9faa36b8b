#include "receipt_content.h"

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
PrintedLine part(PrintedLine::Part kind) { return {kind, {}, {}, 0, false}; }

struct Common {
  std::string number, period, date, time, seller, shop;
  std::vector<std::pair<std::string, int>> items;
  int total = 0;
};

Common common(SceneRandom& r) {
  Common c;
  c.number = std::string{kTrackLetters[r.below(24)], kTrackLetters[r.below(24)]} + "-" + r.digits(8);
  int year = 113 + r.below(3);
  int first = 1 + 2 * r.below(6);
  c.period = std::to_string(year) + "年" + two(first) + "-" + two(first + 1) + "月";
  c.date = std::to_string(year + 1911) + "-" + two(first + r.below(2)) + "-" + two(1 + r.below(28));
  c.time = two(8 + r.below(13)) + ":" + two(r.below(60)) + ":" + two(r.below(60));
  c.seller = r.digits(8);
  c.shop = kShops[static_cast<std::size_t>(r.below(static_cast<int>(kShops.size())))];
  int count = 2 + r.below(4);
  for (int i = 0; i < count; ++i) {
    const Item& item = kItems[static_cast<std::size_t>(r.below(static_cast<int>(kItems.size())))];
    int quantity = 1 + r.below(3);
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
  }
  return "?";
}

ReceiptContent make_receipt(ReceiptKind kind, SceneRandom& r) {
  Common c = common(r);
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
      out.lines = {text(c.shop, 3.6, true), text("交易明細 RECEIPT", 2.8), text(c.date + " " + c.time, 2.6),
                   text("單號 " + r.digits(6), 2.6), part(Part::Gap)};
      add_items(out, c, 2.6);
      out.lines.push_back(text("TOTAL", 3.0, true, out.total));
      out.lines.push_back(text("THANK YOU 謝謝光臨", 2.6));
      break;
  }
  return out;
}

}  // namespace kestrova::scenes
