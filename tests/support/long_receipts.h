#pragma once
// A recognised long receipt's sidecar as the page writes it: the recognised text twice (the
// OCR summary "ocr.text" and "ocrText"), about 1,000 Chinese characters of items and amounts,
// 10.7 KB in all: the size the store's budgets are sized from.

#include <string>
#include <string_view>

#include "core/json.h"
#include "receipts/sidecar_samples.h"

namespace kestrova::testing {

inline std::string long_receipt_text() {
  static const std::string text = [] {
    std::string lines = "統一發票 電子發票證明聯 114年11-12月\n";
    const char* items[] = {"鮮乳坊全脂鮮乳", "台灣好米便當", "有機青江菜", "無糖綠茶", "手工水餃",
                           "衛生紙抽取式", "洗衣精補充包", "冷凍雞胸肉", "茶葉蛋", "原味優格"};
    for (int i = 0; i < 100; ++i) {
      lines += items[i % 10];
      lines += " 數量" + std::to_string(1 + i % 3) + " 單價" + std::to_string(35 + i) + " 小計" +
               std::to_string((35 + i) * (1 + i % 3)) + " 元\n";
    }
    lines += "總計 48,315 元 現金 50,000 元 找零 1,685 元 謝謝光臨";
    return lines;
  }();
  return text;
}

// `snapshot_path` null for a settled receipt, or the copy it still names.
inline std::string recognised_long_sidecar(std::string_view receipt_id, const Json& snapshot_path = nullptr) {
  Json sidecar = Json::parse(receipts::testing::settled_sidecar(receipt_id));
  sidecar["work"]["snapshotPath"] = snapshot_path;
  const std::string text = long_receipt_text();
  sidecar["ocr"] = {{"text", text}, {"confidence", 0.93}, {"provider", "windows-media-ocr"}, {"elapsedMs", 1840},
                    {"errorCode", nullptr}};
  sidecar["ocrText"] = text;
  sidecar["ocrConfidence"] = 0.93;
  sidecar["ocrProvider"] = "windows-media-ocr";
  sidecar["characterCount"] = 1000;
  sidecar["invoiceNumber"] = "AB12345678";
  sidecar["timestamp"] = "2026-11-23T08:15:42.123Z";
  return sidecar.dump();
}

}  // namespace kestrova::testing
