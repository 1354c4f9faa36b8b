#pragma once
// Sidecar texts shared by the receipt tests: a document that uses every field and passes both
// readers, and small text helpers to break it in one place.

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kestrova::receipts::testing {

// Every field of every record set; both readers accept it; version 7.
inline constexpr std::string_view kFullSidecar = R"({
  "work": {
    "schemaVersion": 2,
    "metadataVersion": 7,
    "receiptId": "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f",
    "contentRevision": 3,
    "captureStatus": "ready",
    "snapshotPath": "/data/receipt-work/snapshot-r1-3-0123456789abcdef0123456789abcdef.jpg",
    "ocr": {"status": "succeeded", "provider": "paddleocr", "attempts": 1, "lastErrorCode": null},
    "upload": {
      "requestContext": {
        "baseUrl": "https://upload.example.com",
        "batchNo": "B-2024-05",
        "realtime": {"autoRecognition": "realtime", "acceptedPriceVersion": "2024-04"}
      },
      "status": "paused",
      "attempts": 2,
      "manualRequested": true,
      "pauseReason": "logout",
      "nextAttemptAt": 1714557600000,
      "operationId": "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f:3",
      "uploadedAt": null,
      "lastErrorCode": "NETWORK"
    }
  },
  "retiredSnapshots": ["/data/receipt-work/snapshot-r1-1-00000000000000000000000000000000.jpg"],
  "retiredUploads": [
    {
      "receiptId": "r1",
      "contentRevision": 2,
      "snapshotPath": "/data/receipt-work/snapshot-r1-2-11111111111111111111111111111111.png",
      "upload": {"status": "outcome_unknown", "attempts": 1, "nextAttemptAt": null,
                 "operationId": "r1:2", "uploadedAt": 0, "lastErrorCode": null},
      "context": {"timestamp": "2024-05-01T09:59:00.000Z", "batchName": "五月", "batchId": "b5",
                  "uploadDestination": null, "uploadBaseUrl": "https://upload.example.com"}
    }
  ],
  "timestamp": "2024-05-01T10:00:00.123Z",
  "batchId": "b5",
  "batchName": "五月",
  "category": "valid",
  "characterCount": 128,
  "ocrMinVisibleCharsThreshold": 12.5,
  "geometry": {
    "bounds": {"x": 0.1, "y": 0.05, "width": 0.8, "height": 0.9},
    "confidence": 0.97,
    "corners": [{"x": 0.1, "y": 0.05}, {"x": 0.9, "y": 0.06}, {"x": 0.89, "y": 0.95}, {"x": 0.11, "y": 0.94}],
    "approximate": false
  },
  "detectorConfidence": 0.97,
  "ocr": {"text": "電子發票證明聯", "confidence": 0.91, "provider": "paddleocr", "elapsedMs": 812.5, "errorCode": null},
  "ocrText": "電子發票證明聯",
  "ocrConfidence": 0.91,
  "ocrProvider": "paddleocr",
  "invoiceNumber": "AB-12345678",
  "invoicePeriod": "113年05-06月",
  "invoiceDate": "2024-05-01",
  "sourceDimensions": {"width": 3024, "height": 4032},
  "uploadStatus": null,
  "uploadedAt": null,
  "uploadAttempts": 0,
  "nextAttemptAt": null,
  "uploadDestination": null,
  "uploadBaseUrl": null
})";

// A document written before work records existed; both readers accept it; version 0.
inline constexpr std::string_view kLegacySidecar =
    R"({"timestamp":"2023-01-02T03:04:05.006Z","batchId":"b","batchName":"b","category":"suspect",)"
    R"("characterCount":3,"uploadStatus":"uploaded","uploadedAt":"2023-01-03","uploadAttempts":1,)"
    R"("nextAttemptAt":-1.5,"uploadDestination":"remote","uploadBaseUrl":"https://u.example"})";

// The smallest document with a work record that both readers accept; version 1.
inline constexpr std::string_view kMinimalWorkSidecar =
    R"({"work":{"schemaVersion":2,"metadataVersion":1,"receiptId":"r","contentRevision":1,)"
    R"("captureStatus":"incomplete","snapshotPath":null,)"
    R"("ocr":{"status":"pending","provider":"none","attempts":0,"lastErrorCode":null},)"
    R"("upload":{"status":"pending","attempts":0,"nextAttemptAt":null,"operationId":null,)"
    R"("uploadedAt":null,"lastErrorCode":null}}})";

// The minimal document of a settled receipt: ready, recognised, naming no processing copy.
inline std::string settled_sidecar(std::string_view receipt_id) {
  Json text = Json::parse(kMinimalWorkSidecar);
  text["work"]["receiptId"] = receipt_id;
  text["work"]["captureStatus"] = "ready";
  text["work"]["ocr"]["status"] = "succeeded";
  text["work"]["ocr"]["provider"] = "windows-media-ocr";
  text["work"]["ocr"]["attempts"] = 1;
  return text.dump();
}

// The text with the first occurrence of `from` replaced; throws when `from` is absent so a
// table row cannot silently test the unchanged document.
inline std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  auto at = out.find(from);
  if (at == std::string::npos) throw std::logic_error("sample lacks: " + std::string(from));
  out.replace(at, from.size(), to);
  return out;
}

// The document with the value at `pointer` replaced (or removed when `value` is discarded),
// written compactly.
inline std::string with_value(std::string_view text, std::string_view pointer, const Json& value) {
  Json doc = Json::parse(text);
  doc.at(Json::json_pointer(std::string(pointer)));  // throws when the place does not exist
  doc[Json::json_pointer(std::string(pointer))] = value;
  return doc.dump();
}

inline std::string without(std::string_view text, std::string_view pointer) {
  Json doc = Json::parse(text);
  Json::json_pointer place{std::string(pointer)};
  doc.at(place.parent_pointer()).erase(place.back());
  return doc.dump();
}

// An object {"deep": [[...]]} whose arrays and objects nest `levels` deep, the root counted.
inline std::string nested(std::size_t levels) {
  std::string text = R"({"deep":)";
  text.append(levels - 1, '[');
  text.append(levels - 1, ']');
  text += "}";
  return text;
}

}  // namespace kestrova::receipts::testing

namespace kestrova::receipts::testing {

// A recognised long receipt as the page writes it: about 1,000 Chinese characters and a
// long list of amounts, held twice (`ocr.text` and `ocrText`), about 10.7 KB in all. Sizes
// and budgets are judged on this document, not on the minimal ones above.
inline std::string recognised_long_receipt_sidecar(std::string_view receipt_id) {
  static constexpr std::string_view kItems[] = {"鮮奶吐司", "無糖綠茶", "特選雞胸肉", "有機青江菜", "衛生紙抽取式",
                                                "洗衣精補充包", "冷凍水餃", "高山烏龍茶葉", "海鹽蘇打餅乾", "嫩豆腐"};
  std::string text = "電子發票證明聯\n全家便利商店股份有限公司\n統一編號 23060248 門市 台北市信義區松仁路一段\n";
  for (int line = 1; text.size() < 4'410; ++line) {
    const std::string_view item = kItems[static_cast<std::size_t>(line) % std::size(kItems)];
    text += std::string(item) + "促銷組合第" + std::to_string(line) + "項 數量 " + std::to_string(line % 4 + 1) +
            " 單價 " + std::to_string(35 + line * 7 % 400) + " 小計 " +
            std::to_string((35 + line * 7 % 400) * (line % 4 + 1)) + " TX\n";
  }
  text += "總計 18,460 元 現金 20,000 元 找零 1,540 元\n隨機碼 8472 載具 /ABC+123 謝謝光臨，歡迎再度光臨本店\n";

  Json doc = Json::parse(kFullSidecar);
  doc["work"]["receiptId"] = receipt_id;
  doc["work"]["snapshotPath"] = nullptr;
  doc["retiredSnapshots"] = Json::array();
  doc["retiredUploads"] = Json::array();
  doc["ocr"]["text"] = text;
  doc["ocrText"] = text;
  doc["characterCount"] = 1'000;
  return doc.dump();
}

}  // namespace kestrova::receipts::testing
