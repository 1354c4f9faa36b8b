#pragma once
// What a generated receipt says: its kind, the fields a reader must find (the ground truth) and
// its printed lines, barcode and QR codes, in the order a printer lays them out.

#include <optional>
#include <string>
#include <vector>

#include "scene_random.h"

namespace kestrova::scenes {

enum class ReceiptKind { ElectronicProof, CashRegister, ShopReceipt };

const char* kind_name(ReceiptKind kind);

struct PrintedLine {
  enum class Part { Text, Barcode, QrPair, Gap };
  Part part = Part::Text;
  std::string left;   // centred when right is empty
  std::string right;  // flush right
  double size_mm = 2.6;
  bool bold = false;
};

struct ReceiptContent {
  ReceiptKind kind = ReceiptKind::ShopReceipt;
  double width_mm = 80;
  std::optional<std::string> invoice_number;  // "AB-12345678"
  std::optional<std::string> invoice_period;  // "115年11-12月"
  std::string total;                          // digits as printed
  std::vector<PrintedLine> lines;
};

ReceiptContent make_receipt(ReceiptKind kind, SceneRandom& random);

}  // namespace kestrova::scenes
