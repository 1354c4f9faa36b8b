// The typed reading of a sidecar: what it maps, and the rules on absent keys, nulls and kinds.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "receipts/receipt_sidecar.h"
#include "sidecar_samples.h"

namespace kestrova::receipts {
namespace {

using testing::kFullSidecar;
using testing::kLegacySidecar;
using testing::replaced;
using testing::with_value;
using testing::without;

// Sample sidecar texts go through ReceiptSidecar::parse, and the cases check the typed result or
// the kind and detail of the failure. The full sample is first compared field by field. A table of
// JSON pointers then breaks that same sample in one place at a time, which is why a change to the
// sample can affect both. The remaining cases cover what the table does not: how a count is
// spelled, the number of corners, the failure wording and repeated keys. Failures come in two
// kinds, Data for text that is JSON but breaks a record's rules, and Syntax for text that is not
// JSON.
TEST(ReceiptSidecarParse, FullDocumentMapsEveryRecord) {
  auto parsed = ReceiptSidecar::parse(kFullSidecar);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().detail;
  const ReceiptSidecar& doc = *parsed;

  ASSERT_TRUE(doc.work.has_value());
  const ReceiptWorkRecord& work = *doc.work;
  EXPECT_EQ(work.schemaVersion, 2u);
  EXPECT_EQ(work.metadataVersion, 7u);
  EXPECT_EQ(work.receiptId, "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f");
  EXPECT_EQ(work.contentRevision, 3u);
  EXPECT_EQ(work.captureStatus, "ready");
  EXPECT_EQ(work.snapshotPath, "/data/receipt-work/snapshot-r1-3-0123456789abcdef0123456789abcdef.jpg");
  EXPECT_EQ(work.ocr.status, "succeeded");
  EXPECT_EQ(work.ocr.provider, "paddleocr");
  EXPECT_EQ(work.ocr.attempts, 1u);
  // The field table requires this key and allows null, so the sample must hold an explicit null
  // here, which reads as an empty optional.
  EXPECT_EQ(work.ocr.lastErrorCode, std::nullopt);

  const UploadState& upload = work.upload;
  ASSERT_TRUE(upload.requestContext.has_value());
  EXPECT_EQ(upload.requestContext->baseUrl, "https://upload.example.com");
  EXPECT_EQ(upload.requestContext->batchNo, "B-2024-05");
  ASSERT_TRUE(upload.requestContext->realtime.has_value());
  EXPECT_EQ(upload.requestContext->realtime->autoRecognition, "realtime");
  EXPECT_EQ(upload.requestContext->realtime->acceptedPriceVersion, "2024-04");
  EXPECT_EQ(upload.status, "paused");
  EXPECT_EQ(upload.attempts, 2u);
  EXPECT_EQ(upload.manualRequested, true);
  EXPECT_EQ(upload.pauseReason, "logout");
  // Number fields read as double, so a whole number in the text is compared with a floating value.
  // Count fields such as attempts stay unsigned integers.
  EXPECT_EQ(upload.nextAttemptAt, 1714557600000.0);
  // In the sample this is the receiptId, a colon and the contentRevision 3, so an edit to one of
  // those values should keep the three in step.
  EXPECT_EQ(upload.operationId, "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f:3");
  EXPECT_EQ(upload.uploadedAt, std::nullopt);
  EXPECT_EQ(upload.lastErrorCode, "NETWORK");

  ASSERT_TRUE(doc.retiredSnapshots.has_value());
  EXPECT_EQ(*doc.retiredSnapshots,
            std::vector<std::string>{"/data/receipt-work/snapshot-r1-1-00000000000000000000000000000000.jpg"});
  ASSERT_TRUE(doc.retiredUploads.has_value());
  ASSERT_EQ(doc.retiredUploads->size(), 1u);
  const WorkReference& retired = doc.retiredUploads->front();
  EXPECT_EQ(retired.receiptId, "r1");
  EXPECT_EQ(retired.contentRevision, 2u);
  EXPECT_EQ(retired.upload.status, "outcome_unknown");
  // The table refuses a null requestContext, so an empty one means that the key is absent from
  // this upload.
  EXPECT_FALSE(retired.upload.requestContext.has_value());
  EXPECT_FALSE(retired.upload.manualRequested.has_value());
  // Zero is a stored value and must not be taken for "none": the optional holds 0.0, unlike the
  // empty uploadedAt of the current work above.
  EXPECT_EQ(retired.upload.uploadedAt, 0.0);
  ASSERT_TRUE(retired.context.has_value());
  EXPECT_EQ(retired.context->batchName, "五月");
  EXPECT_EQ(retired.context->uploadDestination, std::nullopt);
  EXPECT_EQ(retired.context->uploadBaseUrl, "https://upload.example.com");

  ASSERT_TRUE(doc.geometry.has_value());
  EXPECT_EQ(doc.geometry->bounds.width, 0.8);
  EXPECT_EQ(doc.geometry->confidence, 0.97);
  ASSERT_TRUE(doc.geometry->corners.has_value());
  // Corners are told apart by position alone, so the list must keep the order of the text. Indexes
  // 1 and 3 are checked because a reordering would move them.
  EXPECT_EQ((*doc.geometry->corners)[1].x, 0.9);  // top right stays second
  EXPECT_EQ((*doc.geometry->corners)[3].y, 0.94);
  EXPECT_EQ(doc.geometry->approximate, false);

  ASSERT_TRUE(doc.ocr.has_value());
  EXPECT_EQ(doc.ocr->text, "電子發票證明聯");
  // The fraction shows that elapsedMs is a Number; reading it as a count would refuse 812.5.
  EXPECT_EQ(doc.ocr->elapsedMs, 812.5);
  EXPECT_EQ(doc.ocr->errorCode, std::nullopt);
  EXPECT_EQ(doc.invoicePeriod, "113年05-06月");
  ASSERT_TRUE(doc.sourceDimensions.has_value());
  EXPECT_EQ(doc.sourceDimensions->height, 4032.0);
  EXPECT_EQ(doc.ocrMinVisibleCharsThreshold, 12.5);
  // This top-level uploadAttempts is a Number and reads as 0.0, while attempts inside work.upload
  // is a Count. The two differ in type and in the literals they accept.
  EXPECT_EQ(doc.uploadAttempts, 0.0);
  EXPECT_EQ(doc.uploadStatus, std::nullopt);
  EXPECT_EQ(doc.uploadBaseUrl, std::nullopt);
}

TEST(ReceiptSidecarParse, LegacyAndEmptyDocuments) {
  auto legacy = ReceiptSidecar::parse(kLegacySidecar);
  ASSERT_TRUE(legacy.has_value()) << legacy.error().detail;
  // A document without work is valid, and its upload details then sit in the top-level fields.
  // Code that uses a parsed sidecar has to test work before reading through it.
  EXPECT_FALSE(legacy->work.has_value());
  EXPECT_EQ(legacy->uploadedAt, "2023-01-03");
  // A negative fraction passes, so the parse checks the kind of this number and not its range.
  EXPECT_EQ(legacy->nextAttemptAt, -1.5);
  EXPECT_EQ(legacy->category, "suspect");

  // No top-level key is required, so an empty object reads and leaves the optionals below empty.
  auto empty = ReceiptSidecar::parse("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->work || empty->retiredSnapshots || empty->retiredUploads || empty->timestamp ||
               empty->geometry || empty->ocr || empty->sourceDimensions || empty->uploadedAt);

  auto empty_list = ReceiptSidecar::parse(R"({"retiredSnapshots":[]})");
  ASSERT_TRUE(empty_list.has_value());
  // A list that is present but empty is kept apart from an absent one: the optional holds an empty
  // vector here, while "{}" above leaves it unset.
  EXPECT_EQ(empty_list->retiredSnapshots, std::vector<std::string>{});
}

// What each field's table says about an absent key, a null and a value of the wrong kind,
// checked by breaking the full document in that one place.
enum class Kind { Text, Number, Count, Flag, Record, List };

// The values are near misses, chosen so that a lenient reader would convert them: the string "1"
// for a number, 1 for a flag, an empty array for a record. Accepting one of them turns the
// expected data failure into "reads".
Json wrong_value(Kind kind) {
  switch (kind) {
    case Kind::Text: return 1u;
    case Kind::Number: return "1";
    // Equal to one in value, but held as floating point and written as 1.0, which a count must
    // refuse.
    case Kind::Count: return 1.0;
    case Kind::Flag: return 1u;
    case Kind::Record: return Json::array();
    case Kind::List: return Json::object();
  }
  // Each enumerator has returned by now; this gives the function a result after the switch.
  return nullptr;
}

// One row per place in the full sample. The two flags are independent: /work may be left out but
// not be null (true, false), while /work/snapshotPath must be present but may be null (false,
// true). A value of the wrong kind needs no flag, since it is a data failure in every row.
struct FieldRule {
  // A JSON pointer with zero-based list indexes. The place should exist in the full sample, or the
  // edit would not test the field it names.
  const char* pointer;
  Kind kind;
  // Not consulted for rows that name a list element, because the loop below skips the removal step
  // for them.
  bool absent_reads;
  bool null_reads;
};

// clang-format off
const std::vector<FieldRule> kFieldRules = {
    {"/work", Kind::Record, true, false},
    {"/retiredSnapshots", Kind::List, true, false},
    {"/retiredSnapshots/0", Kind::Text, true, false},
    {"/retiredUploads", Kind::List, true, false},
    {"/timestamp", Kind::Text, true, true},
    {"/batchId", Kind::Text, true, true},
    {"/batchName", Kind::Text, true, true},
    {"/category", Kind::Text, true, true},
    {"/characterCount", Kind::Number, true, true},
    {"/ocrMinVisibleCharsThreshold", Kind::Number, true, true},
    {"/geometry", Kind::Record, true, true},
    {"/detectorConfidence", Kind::Number, true, true},
    {"/ocr", Kind::Record, true, true},
    {"/ocrText", Kind::Text, true, true},
    {"/ocrConfidence", Kind::Number, true, true},
    {"/ocrProvider", Kind::Text, true, true},
    {"/invoiceNumber", Kind::Text, true, true},
    {"/invoicePeriod", Kind::Text, true, true},
    {"/invoiceDate", Kind::Text, true, true},
    {"/sourceDimensions", Kind::Record, true, true},
    {"/uploadStatus", Kind::Text, true, true},
    {"/uploadedAt", Kind::Text, true, true},
    {"/uploadAttempts", Kind::Number, true, true},
    {"/nextAttemptAt", Kind::Number, true, true},
    {"/uploadDestination", Kind::Text, true, true},
    {"/uploadBaseUrl", Kind::Text, true, true},

    {"/work/schemaVersion", Kind::Count, false, false},
    {"/work/metadataVersion", Kind::Count, false, false},
    {"/work/receiptId", Kind::Text, false, false},
    {"/work/contentRevision", Kind::Count, false, false},
    {"/work/captureStatus", Kind::Text, false, false},
    {"/work/snapshotPath", Kind::Text, false, true},
    {"/work/ocr", Kind::Record, false, false},
    {"/work/upload", Kind::Record, false, false},
    {"/work/ocr/status", Kind::Text, false, false},
    {"/work/ocr/provider", Kind::Text, false, false},
    {"/work/ocr/attempts", Kind::Count, false, false},
    {"/work/ocr/lastErrorCode", Kind::Text, false, true},

    {"/work/upload/requestContext", Kind::Record, true, false},
    {"/work/upload/status", Kind::Text, false, false},
    {"/work/upload/attempts", Kind::Count, false, false},
    {"/work/upload/manualRequested", Kind::Flag, true, true},
    {"/work/upload/pauseReason", Kind::Text, true, true},
    {"/work/upload/nextAttemptAt", Kind::Number, false, true},
    {"/work/upload/operationId", Kind::Text, false, true},
    {"/work/upload/uploadedAt", Kind::Number, false, true},
    {"/work/upload/lastErrorCode", Kind::Text, false, true},
    {"/work/upload/requestContext/baseUrl", Kind::Text, false, false},
    {"/work/upload/requestContext/batchNo", Kind::Text, false, false},
    {"/work/upload/requestContext/realtime", Kind::Record, false, true},
    {"/work/upload/requestContext/realtime/autoRecognition", Kind::Text, false, false},
    {"/work/upload/requestContext/realtime/acceptedPriceVersion", Kind::Text, false, false},

    {"/retiredUploads/0", Kind::Record, true, false},
    {"/retiredUploads/0/receiptId", Kind::Text, false, false},
    {"/retiredUploads/0/contentRevision", Kind::Count, false, false},
    {"/retiredUploads/0/snapshotPath", Kind::Text, false, true},
    {"/retiredUploads/0/upload", Kind::Record, false, false},
    {"/retiredUploads/0/upload/status", Kind::Text, false, false},
    {"/retiredUploads/0/context", Kind::Record, true, false},
    {"/retiredUploads/0/context/timestamp", Kind::Text, true, true},
    {"/retiredUploads/0/context/batchName", Kind::Text, true, true},
    {"/retiredUploads/0/context/batchId", Kind::Text, true, true},
    {"/retiredUploads/0/context/uploadDestination", Kind::Text, true, true},
    {"/retiredUploads/0/context/uploadBaseUrl", Kind::Text, true, true},

    {"/geometry/bounds", Kind::Record, false, false},
    {"/geometry/bounds/x", Kind::Number, false, false},
    {"/geometry/bounds/y", Kind::Number, false, false},
    {"/geometry/bounds/width", Kind::Number, false, false},
    {"/geometry/bounds/height", Kind::Number, false, false},
    {"/geometry/confidence", Kind::Number, false, false},
    {"/geometry/corners", Kind::List, true, false},
    {"/geometry/corners/2", Kind::Record, false, false},
    {"/geometry/corners/2/x", Kind::Number, false, false},
    {"/geometry/corners/2/y", Kind::Number, false, false},
    {"/geometry/approximate", Kind::Flag, true, false},
    {"/sourceDimensions/width", Kind::Number, false, false},
    {"/sourceDimensions/height", Kind::Number, false, false},
    {"/ocr/text", Kind::Text, false, false},
    {"/ocr/confidence", Kind::Number, false, false},
    {"/ocr/provider", Kind::Text, false, false},
    {"/ocr/elapsedMs", Kind::Number, false, false},
    {"/ocr/errorCode", Kind::Text, true, true},
};
// clang-format on

std::string outcome(const std::expected<ReceiptSidecar, RecordReadError>& parsed) {
  // Three words rather than a bool, so that an edit which damaged the JSON itself shows up as a
  // syntax failure and cannot pass for the expected data failure.
  if (parsed) return "reads";
  return parsed.error().kind == ReadFailure::Data ? "data failure" : "syntax failure";
}

TEST(ReceiptSidecarParse, AbsentNullAndWrongKindFollowEachFieldsRule) {
  // Each edit starts again from the unbroken sample, so failures do not pile up and a wrong
  // outcome belongs to the one pointer in the trace.
  for (const FieldRule& rule : kFieldRules) {
    SCOPED_TRACE(rule.pointer);
    // An element of a list has no "absent" of its own: removing it shortens the list.
    bool is_element = std::isdigit(static_cast<unsigned char>(std::string_view(rule.pointer).back()));
    // The last character decides: /geometry/corners/2 ends in a digit and skips this step, while
    // /geometry/corners/2/x names a key and is removed. A field whose name ended in a digit would
    // be skipped by mistake.
    if (!is_element) {
      // For example, removing /batchId still reads, while removing /work/receiptId is a data
      // failure.
      EXPECT_EQ(outcome(ReceiptSidecar::parse(without(kFullSidecar, rule.pointer))),
                rule.absent_reads ? "reads" : "data failure");
    }
    EXPECT_EQ(outcome(ReceiptSidecar::parse(with_value(kFullSidecar, rule.pointer, nullptr))),
              rule.null_reads ? "reads" : "data failure");
    // The kind in the row picks the bad value, so a wrong kind in the table could put a valid
    // value here and fail the case.
    EXPECT_EQ(outcome(ReceiptSidecar::parse(with_value(kFullSidecar, rule.pointer, wrong_value(rule.kind)))),
              "data failure");
  }
}

// The table shows that null is accepted; this shows what it becomes. The flag must not turn into
// false nor the path into an empty string, because callers tell "none" from a real value. One key
// may also be absent and the other may not, so both sorts of field are covered.
TEST(ReceiptSidecarParse, NullReadsAsNone) {
  auto parsed = ReceiptSidecar::parse(with_value(kFullSidecar, "/work/upload/manualRequested", nullptr));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(parsed->work->upload.manualRequested.has_value());
  parsed = ReceiptSidecar::parse(with_value(kFullSidecar, "/work/snapshotPath", nullptr));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(parsed->work->snapshotPath.has_value());
}

TEST(ReceiptSidecarParse, CountsAcceptOnlyUnsignedIntegerLiterals) {
  struct Case {
    const char* literal;
    bool reads;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value and reads; one more does not fit and
  // must fail, not wrap or round. 3.0 and 3e0 equal three but are refused for their spelling, and
  // -0 is refused for its sign.
  const std::vector<Case> cases = {
      {"0", true},     {"3", true},     {"18446744073709551615", true}, {"18446744073709551616", false},
      {"3.0", false},  {"3e0", false},  {"3E0", false},               {"-0", false},
      {"-1", false},   {"\"3\"", false}, {"true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    // The edit is made in the text because a Json value could not carry spellings such as 3e0
    // unchanged. The fragment must match the sample down to the space after the colon; the 2 picks
    // the upload's attempts, since the OCR state has 1.
    auto text = replaced(kFullSidecar, R"("attempts": 2)", std::string(R"("attempts": )") + c.literal);
    auto parsed = ReceiptSidecar::parse(text);
    // Where reads is false, this check fails just when parsed holds a value, and calling error()
    // would then be undefined, so the message tests parsed first.
    EXPECT_EQ(parsed.has_value(), c.reads) << (parsed ? "" : parsed.error().detail);
  }
}

TEST(ReceiptSidecarParse, CornersHoldExactlyFourPoints) {
  const std::string point = R"({"x":0.5,"y":0.5})";
  // Zero is tried as well as the neighbours of four: corners may be left out, but an empty list
  // does not count as left out.
  for (std::size_t count : {0u, 3u, 4u, 5u}) {
    SCOPED_TRACE(count);
    std::string corners = "[";
    // The comma goes before each point but the first, so a count of 0 gives "[]" and the text
    // stays valid JSON throughout.
    for (std::size_t i = 0; i < count; ++i) corners += (i ? "," : "") + point;
    corners += "]";
    // Geometry alone is enough, as the other top-level keys are optional. Bounds and confidence
    // are required within it, so they are filled in to leave the corner count as the one possible
    // fault.
    auto parsed = ReceiptSidecar::parse(R"({"geometry":{"bounds":{"x":0,"y":0,"width":1,"height":1},)"
                                        R"("confidence":1,"corners":)" + corners + "}}");
    EXPECT_EQ(parsed.has_value(), count == 4);
    if (!parsed) {
      EXPECT_EQ(parsed.error().kind, ReadFailure::Data);
      // The search is for the place and not the whole sentence, so one check serves the three
      // failing counts.
      EXPECT_NE(parsed.error().detail.find("$.geometry.corners"), std::string::npos) << parsed.error().detail;
    }
  }
}

TEST(ReceiptSidecarParse, FailureNamesThePlaceTheKeyAndTheRecordsKeys) {
  // "Status" stands beside the real "status", which shows that keys are matched by case and that
  // an unknown key fails the document. The failure lists the record's keys in order, so adding a
  // key to OcrState changes the expected text below.
  auto unknown = ReceiptSidecar::parse(replaced(kFullSidecar, R"("status": "succeeded")",
                                                R"("status": "succeeded", "Status": 1)"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, ReadFailure::Data);
  EXPECT_EQ(unknown.error().detail,
            "$.work.ocr: unknown key \"Status\" in OcrState; its keys are status, provider, attempts, lastErrorCode");

  // A missing key has no place of its own, so the failure gives the path of the record that lacks
  // it and names the key after it.
  auto missing = ReceiptSidecar::parse(without(kFullSidecar, "/retiredUploads/0/upload/status"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().detail, "$.retiredUploads[0].upload: missing key \"status\"");

  // Here the value exists, so the path runs down to the value itself. The index counts from zero:
  // corners[1] is the second point.
  auto null_value = ReceiptSidecar::parse(with_value(kFullSidecar, "/geometry/corners/1/y", nullptr));
  ASSERT_FALSE(null_value.has_value());
  EXPECT_EQ(null_value.error().detail, "$.geometry.corners[1].y: null is not allowed here");

  // Valid JSON of the wrong kind at the root; the place is then "$" alone, and the message names
  // the expected type.
  auto top = ReceiptSidecar::parse("[]");
  ASSERT_FALSE(top.has_value());
  EXPECT_EQ(top.error().detail, "$: expected a ReceiptSidecar object");
}

TEST(ReceiptSidecarParse, RepeatedKeyIsDataUnlessTheTextIsBroken) {
  struct Case {
    std::string text;
    ReadFailure kind;
  };
  // A repeat is refused even when both values are equal. In the last two texts a missing brace or
  // a stray x comes after the repeat and must win, so the parser cannot settle on Data at the
  // repeated key; it has to read on to the end of the text first.
  const std::vector<Case> cases = {
      {R"({"ocr":{"text":"a","text":"b","confidence":1,"provider":"p","elapsedMs":1}})", ReadFailure::Data},
      {R"({"batchId":"a","batchId":"a"})", ReadFailure::Data},
      {R"({"batchId":"a","batchId":"a")", ReadFailure::Syntax},
      {R"({"batchId":"a","batchId":"a"} x)", ReadFailure::Syntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ReceiptSidecar::parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, c.kind);
  }
}

}  // namespace
}  // namespace kestrova::receipts
