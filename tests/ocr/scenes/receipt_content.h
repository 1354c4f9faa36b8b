#pragma once
// What a generated receipt says: its kind, the fields a reader must find (the ground truth) and
// its printed lines, barcode and QR codes, in the order a printer lays them out.

#include <optional>
#include <string>
#include <vector>

#include "scene_random.h"

namespace kestrova::scenes {

enum class ReceiptKind { ElectronicProof, CashRegister, ShopReceipt, A4Invoice };

const char* kind_name(ReceiptKind kind);

struct PrintedLine {
  enum class Part { Text, Barcode, QrPair, Gap, Rule };  // a rule: a thin line across the print
  Part part = Part::Text;
  std::string left;   // centred when right is empty
  std::string right;  // flush right
  double size_mm = 2.6;
  bool bold = false;
};

struct ReceiptContent {
  ReceiptKind kind = ReceiptKind::ShopReceipt;
  double width_mm = 80;
  double least_height_mm = 0;  // a sheet cut to size is at least this tall, blank below the print
  bool boxed = false;           // the rules' ends joined by a line down each side: a form's boxes
  std::optional<std::string> invoice_number;  // "AB-12345678"
  std::optional<std::string> invoice_period;  // "115年11-12月"
  std::string total;                          // digits as printed
  std::vector<PrintedLine> lines;
};

// A receipt as a shop prints it: a proof, or a register invoice or receipt of a few items.
ReceiptContent make_receipt(ReceiptKind kind, SceneRandom& random);
// A long register invoice or receipt of about `lines` printed lines (most of them items); for
// A4Invoice, a dense A4 invoice page of that many item rows with its notes.
ReceiptContent make_long_receipt(ReceiptKind kind, int lines, SceneRandom& random);

// An A4 or half-A4 invoice form whose number stands behind a label in print hardly larger than
// its other fields.
ReceiptContent make_labelled_form(SceneRandom& random);
// A whole A4 invoice page: the number behind its label in the header, in print a little larger
// than the rest, above 14-23 item rows of small print.
ReceiptContent make_labelled_page(SceneRandom& random);

// What the front end's classification should make of a good reading of this receipt.
const char* expected_category(ReceiptKind kind);

// The index of the printed line that holds the invoice number, or -1.
int invoice_number_line(const ReceiptContent& content);

}  // namespace kestrova::scenes
