// One table of sidecar texts run through both readers: the typed reading (reads, or fails as
// syntax or as data) and the validator (the version, or one of its two failures).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "receipts/receipt_sidecar.h"
#include "receipts/sidecar_format.h"
#include "receipts/sidecar_validator.h"
#include "sidecar_samples.h"

namespace kestrova::receipts {
namespace {

using testing::kFullSidecar;
using testing::kLegacySidecar;
using testing::kMinimalWorkSidecar;
using testing::nested;
using testing::replaced;
using testing::with_value;
using testing::without;

// Each row's text goes through ReceiptSidecar::parse and validate_receipt_sidecar, and both
// outcomes are compared with the pair the row expects. cases() builds the rows, mostly by breaking
// a sample document in one place, and the test reduces the typed result to one of three outcomes
// before checking the validator's version or error. The two expectations are independent: a row
// may read and still be refused, or fail as data and still yield a version. Rows share no state,
// so their order carries no meaning.
enum class Typed { Reads, Syntax, Data };

// The kind decides which check the test makes, and version counts only when kind is Version.
// Version is the first enumerator, so a row that leaves out its last initializer would expect
// version 0, not a failure.
struct Validated {
  enum Kind { Version, Corrupt, TooLarge } kind;
  // Zero is also a real expectation, the version of a document without work, so it cannot serve as
  // a sign of refusal.
  std::uint64_t version = 0;
};
constexpr Validated version(std::uint64_t v) { return {Validated::Version, v}; }
constexpr Validated kCorrupt{Validated::Corrupt};
// Size outranks content: one byte over the limit expects this result for a padded valid document
// and for a run of '!' alike.
constexpr Validated kTooLarge{Validated::TooLarge};

// Rows are filled by position, so the member order must match the initializers in cases(). The
// first two members are both strings, and swapping them would still compile.
struct Case {
  std::string name;
  // Owns its bytes because the sample helpers return temporary strings, which a view would
  // outlive.
  std::string text;
  Typed typed;
  Validated validated;
};

// Grows a text to exactly `size` bytes without changing its meaning, since JSON allows white space
// after the value. A 10-byte text padded to 16 gains 6 spaces.
std::string padded_to(std::string_view text, std::size_t size) {
  std::string out(text);
  // `size` must not be below the text's length: the unsigned difference would wrap to a huge count
  // and append would throw.
  out.append(size - out.size(), ' ');
  return out;
}

// Base for most one-place edits. It carries metadataVersion 1, so an edit the validator tolerates
// expects version(1), where the same kind of edit to kFullSidecar expects version(7).
constexpr std::string_view kMinimal = kMinimalWorkSidecar;

// Spellings such as 7e0, -0 or a repeated key need replaced(), which edits the text directly;
// with_value() and without() parse and dump, which would normalise them away. replaced() changes
// the first match only: `"attempts":0` hits the ocr record, so the manualRequested row extends its
// pattern to `"attempts":0,"next` to reach the upload. A pattern or pointer that is absent throws
// here, before any row has run.
std::vector<Case> cases() {
  // Kept as text because it is spliced into JSON source. It is the highest version the validator
  // accepts; the row with 9007199254740992, one more, expects a refusal.
  const std::string max_safe = "9007199254740991";
  // In the nesting rows the root object counts as a level: nested(127) is one object around 126
  // arrays. nested(1000) is 2007 characters long, 8 of them before the first bracket, so cutting
  // it at 1500 keeps all 999 opening brackets but only 493 closing ones.
  return {
      // Documents both readers accept.
      {"full document", std::string(kFullSidecar), Typed::Reads, version(7)},
      {"legacy document without work", std::string(kLegacySidecar), Typed::Reads, version(0)},
      {"minimal work record", std::string(kMinimal), Typed::Reads, version(1)},
      {"empty object", "{}", Typed::Reads, version(0)},
      {"only an empty retiredUploads", R"({"retiredUploads":[]})", Typed::Reads, version(0)},
      {"trailing white space", std::string(kMinimal) + " \n\t\r ", Typed::Reads, version(1)},
      {"metadataVersion 2^53-1", replaced(kMinimal, R"("metadataVersion":1)", R"("metadataVersion":)" + max_safe),
       Typed::Reads, version(9007199254740991ULL)},
      {"work.ocr.attempts 0", std::string(kMinimal), Typed::Reads, version(1)},
      {"upload uploadedAt 1.5", with_value(kMinimal, "/work/upload/uploadedAt", 1.5), Typed::Reads, version(1)},
      {"upload uploadedAt -0", replaced(kMinimal, R"("uploadedAt":null)", R"("uploadedAt":-0)"), Typed::Reads,
       version(1)},
      {"upload uploadedAt -0.0", replaced(kMinimal, R"("uploadedAt":null)", R"("uploadedAt":-0.0)"),
       Typed::Reads, version(1)},
      {"work receiptId of 300 bytes with spaces",
       with_value(kMinimal, "/work/receiptId", std::string(150, ' ') + std::string(150, 'x')), Typed::Reads,
       version(1)},
      {"number field holds 2, 2.0 and -1.5 alike",
       R"({"characterCount":2,"ocrMinVisibleCharsThreshold":2.0,"detectorConfidence":-1.5})", Typed::Reads,
       version(0)},

      // Not JSON: both refuse, the typed reading as syntax.
      {"empty text", "", Typed::Syntax, kCorrupt},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kMinimal), Typed::Syntax, kCorrupt},
      {"text after the closing brace", std::string(kMinimal) + "x", Typed::Syntax, kCorrupt},
      {"second value after the document", std::string(kMinimal) + "{}", Typed::Syntax, kCorrupt},
      {"truncated", std::string(kMinimal.substr(0, kMinimal.size() - 2)), Typed::Syntax, kCorrupt},
      {"invalid UTF-8 in a text", replaced(kLegacySidecar, "remote", "re\xC3\x28te"), Typed::Syntax, kCorrupt},
      {"number too large for a double", R"({"characterCount":1e400})", Typed::Syntax, kCorrupt},
      {"repeated key in a broken text", R"({"a":1,"a":2)", Typed::Syntax, kCorrupt},

      // Well-formed but not a sidecar for either reader.
      {"bare null", "null", Typed::Data, kCorrupt},
      {"top-level array", "[]", Typed::Data, kCorrupt},
      {"top-level string", R"("{}")", Typed::Data, kCorrupt},
      {"work null", with_value(kMinimal, "/work", nullptr), Typed::Data, kCorrupt},
      {"retiredUploads null", R"({"retiredUploads":null})", Typed::Data, kCorrupt},
      {"work snapshotPath missing", without(kMinimal, "/work/snapshotPath"), Typed::Data, kCorrupt},
      {"retired snapshotPath missing", without(kFullSidecar, "/retiredUploads/0/snapshotPath"), Typed::Data,
       kCorrupt},
      {"retired context null", with_value(kFullSidecar, "/retiredUploads/0/context", nullptr), Typed::Data,
       kCorrupt},
      {"schemaVersion 2.0", replaced(kMinimal, R"("schemaVersion":2)", R"("schemaVersion":2.0)"), Typed::Data,
       kCorrupt},
      {"metadataVersion 7.0", replaced(kMinimal, R"("metadataVersion":1)", R"("metadataVersion":7.0)"),
       Typed::Data, kCorrupt},
      {"metadataVersion 7e0", replaced(kMinimal, R"("metadataVersion":1)", R"("metadataVersion":7e0)"),
       Typed::Data, kCorrupt},
      {"metadataVersion -7", replaced(kMinimal, R"("metadataVersion":1)", R"("metadataVersion":-7)"), Typed::Data,
       kCorrupt},
      {"metadataVersion above 2^64-1", replaced(kMinimal, R"("metadataVersion":1)",
                                                R"("metadataVersion":18446744073709551616)"),
       Typed::Data, kCorrupt},
      {"ocr.attempts -0", replaced(kMinimal, R"("attempts":0)", R"("attempts":-0)"), Typed::Data, kCorrupt},
      {"top-level uploadedAt holds a number", R"({"uploadedAt":1714557600000})", Typed::Data, version(0)},
      {"upload uploadedAt holds text", with_value(kMinimal, "/work/upload/uploadedAt", "2024-05-01"), Typed::Data,
       kCorrupt},
      {"upload uploadedAt missing", without(kMinimal, "/work/upload/uploadedAt"), Typed::Data, kCorrupt},

      // Validator checks that the typed reading does not make.
      {"metadataVersion 0", replaced(kMinimal, R"("metadataVersion":1)", R"("metadataVersion":0)"), Typed::Reads,
       kCorrupt},
      {"metadataVersion 2^53", replaced(kMinimal, R"("metadataVersion":1)", R"("metadataVersion":9007199254740992)"),
       Typed::Reads, kCorrupt},
      {"metadataVersion 2^64-1", replaced(kMinimal, R"("metadataVersion":1)",
                                          R"("metadataVersion":18446744073709551615)"),
       Typed::Reads, kCorrupt},
      {"schemaVersion 3", with_value(kMinimal, "/work/schemaVersion", 3u), Typed::Reads, kCorrupt},
      {"contentRevision 0", with_value(kMinimal, "/work/contentRevision", 0u), Typed::Reads, kCorrupt},
      {"captureStatus Ready", with_value(kMinimal, "/work/captureStatus", "Ready"), Typed::Reads, kCorrupt},
      {"ocr status outside the list", with_value(kMinimal, "/work/ocr/status", "done"), Typed::Reads, kCorrupt},
      {"ocr provider outside the list", with_value(kMinimal, "/work/ocr/provider", "tesseract"), Typed::Reads,
       kCorrupt},
      {"upload status outside the list", with_value(kMinimal, "/work/upload/status", "queued"), Typed::Reads,
       kCorrupt},
      {"ocr.attempts 2^53", with_value(kMinimal, "/work/ocr/attempts", 9007199254740992ULL), Typed::Reads,
       kCorrupt},
      {"upload uploadedAt -1", with_value(kMinimal, "/work/upload/uploadedAt", -1), Typed::Reads, kCorrupt},
      {"upload nextAttemptAt -0.5", with_value(kMinimal, "/work/upload/nextAttemptAt", -0.5), Typed::Reads,
       kCorrupt},
      {"manualRequested null", replaced(kMinimal, R"("attempts":0,"next)", R"("attempts":0,"manualRequested":null,"next)"),
       Typed::Reads, kCorrupt},
      {"pauseReason null", with_value(kFullSidecar, "/work/upload/pauseReason", nullptr), Typed::Reads, kCorrupt},
      {"pauseReason empty", with_value(kFullSidecar, "/work/upload/pauseReason", ""), Typed::Reads, kCorrupt},
      {"work receiptId empty", with_value(kMinimal, "/work/receiptId", ""), Typed::Reads, kCorrupt},
      {"retired receiptId of 161 bytes", with_value(kFullSidecar, "/retiredUploads/0/receiptId", std::string(161, 'r')),
       Typed::Reads, kCorrupt},
      {"retired receiptId with a full stop", with_value(kFullSidecar, "/retiredUploads/0/receiptId", "r.1"),
       Typed::Reads, kCorrupt},
      {"retired upload invalid", with_value(kFullSidecar, "/retiredUploads/0/upload/attempts", -1), Typed::Data,
       kCorrupt},

      // Typed reading checks that the validator does not make.
      {"unknown top-level key", replaced(kMinimal, "{", R"({"extra":[1,2],)"), Typed::Data, version(1)},
      {"unknown key in the work record", replaced(kMinimal, R"("receiptId")", R"("note":1,"receiptId")"),
       Typed::Data, version(1)},
      {"repeated metadataVersion, later wins", replaced(kMinimal, R"("metadataVersion":1)",
                                                         R"("metadataVersion":5,"metadataVersion":6)"),
       Typed::Data, version(6)},
      {"repeated key, later value repairs", replaced(kMinimal, R"("schemaVersion":2)",
                                                      R"("schemaVersion":"x","schemaVersion":2)"),
       Typed::Data, version(1)},
      {"repeated key, later value breaks", replaced(kMinimal, R"("schemaVersion":2)",
                                                     R"("schemaVersion":2,"schemaVersion":3)"),
       Typed::Data, kCorrupt},
      {"retiredSnapshots null", R"({"retiredSnapshots":null})", Typed::Data, version(0)},
      {"geometry as a list of numbers", R"({"geometry":[0.1,0.1,0.8,0.8]})", Typed::Data, version(0)},
      {"three corners", replaced(kFullSidecar, R"(, {"x": 0.11, "y": 0.94}])", "]"), Typed::Data, version(7)},
      {"requestContext null", with_value(kFullSidecar, "/work/upload/requestContext", nullptr), Typed::Data,
       version(7)},
      {"requestContext without realtime", without(kFullSidecar, "/work/upload/requestContext/realtime"),
       Typed::Data, version(7)},
      {"retired context malformed", with_value(kFullSidecar, "/retiredUploads/0/context", Json::object({{"x", 1}})),
       Typed::Data, version(7)},

      // Nesting under a key neither reader interprets: the validator's limit is 127 levels.
      {"127 levels of nesting", nested(127), Typed::Data, version(0)},
      {"128 levels of nesting", nested(128), Typed::Data, kCorrupt},
      {"1000 levels, broken at the end", nested(1000).substr(0, 1500), Typed::Syntax, kCorrupt},

      // The size limit belongs to the validator and the bounded read, not to the typed reading.
      {"exactly 1 MiB", padded_to(kFullSidecar, kMaxSidecarBytes), Typed::Reads, version(7)},
      {"1 MiB and one byte", padded_to(kFullSidecar, kMaxSidecarBytes + 1), Typed::Reads, kTooLarge},
      {"1 MiB and one byte of garbage", std::string(kMaxSidecarBytes + 1, '!'), Typed::Syntax, kTooLarge},
  };
}

// Gives failure output a readable word instead of a number. EXPECT_EQ compares two const char* by
// address, so both sides of the comparison must come from this function.
const char* typed_name(Typed t) {
  // Without a default label, compilers can warn when an enumerator is added but not named here.
  switch (t) {
    case Typed::Reads: return "reads";
    case Typed::Syntax: return "syntax failure";
    case Typed::Data: return "data failure";
  }
  return "?";
}

// Uses non-fatal checks throughout, so one run reports each mismatching row instead of stopping at
// the first.
TEST(SidecarReaders, TableThroughBothReaders) {
  for (const Case& c : cases()) {
    // All rows fail at the same few source lines, so the name in the trace is what identifies the
    // row.
    SCOPED_TRACE(c.name);
    auto typed = ReceiptSidecar::parse(c.text);
    // error() is read only after a failed parse. A failure kind other than Syntax counts as Data.
    Typed got = typed ? Typed::Reads
                      : (typed.error().kind == ReadFailure::Syntax ? Typed::Syntax : Typed::Data);
    EXPECT_EQ(typed_name(got), typed_name(c.typed)) << (typed ? "" : typed.error().detail);

    // Runs even when the typed reading failed, because rows such as an unknown top-level key
    // expect a data failure together with version(1).
    auto validated = validate_receipt_sidecar(c.text);
    // Branches on the expected outcome, so an unexpected refusal or acceptance is reported
    // explicitly below.
    if (c.validated.kind == Validated::Version) {
      if (validated) {
        // For the row that repeats metadataVersion as 5 and then 6, this expects 6, the later
        // value.
        EXPECT_EQ(*validated, c.validated.version);
      } else {
        ADD_FAILURE() << "refused: " << validated.error().message;
      }
      continue;
    }
    // Both refusals carry the code METADATA_CORRUPT, so only the message tells an oversized text
    // from a corrupt one.
    auto message = c.validated.kind == Validated::TooLarge ? messages::kSidecarTooLarge : messages::kSidecarCorrupt;
    if (validated) {
      ADD_FAILURE() << "accepted with version " << *validated;
    } else {
      // Compares against a complete CommandError, so the expected code is checked along with the
      // message.
      EXPECT_EQ(validated.error(), CommandError("METADATA_CORRUPT", message));
    }
  }
}

}  // namespace
}  // namespace kestrova::receipts
