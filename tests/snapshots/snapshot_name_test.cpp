/*
 * Holds the reading and the writing of snapshot file names to one format. The first test gives the
 * parser names written out by hand, good ones at the edges of what is allowed and refused ones
 * close beside them. The second builds names from work tokens and parses them back, so that a
 * change to either side alone shows up. Both use the same hex string, which leaves the other parts
 * to vary.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "snapshots/snapshot_name.h"

namespace kestrova::snapshots {
namespace {

// Exactly 32 lower-case digits: substr(1) makes the 31-digit case and an added "0" the 33-digit
// one, so a change of length would upset both.
const std::string kHex = "0123456789abcdef0123456789abcdef";

TEST(SnapshotName, ParsesWellFormedNamesAndRefusesEveryDeviation) {
  struct Case {
    std::string name;
    std::optional<SnapshotNameParts> parts;
  };
  const std::string id160(160, 'r');
  // An id may hold hyphens itself, so the revision is the last piece before the hex part: a-b_c-7
  // splits into a-b_c and 7. The largest revision accepted is 2^53 - 1, and the longest id 160
  // bytes.
  const std::vector<Case> cases = {
      {"snapshot-r-1-" + kHex + ".jpg", SnapshotNameParts{"r", 1}},
      {"snapshot-a-b_c-7-" + kHex + ".png", SnapshotNameParts{"a-b_c", 7}},
      {"snapshot--x-7-" + kHex + ".jpg", SnapshotNameParts{"-x", 7}},
      {"snapshot-r-9007199254740991-" + kHex + ".jpg", SnapshotNameParts{"r", 9007199254740991ULL}},
      {"snapshot-" + id160 + "-3-" + kHex + ".jpg", SnapshotNameParts{id160, 3}},
      // Revision: leading zero, zero, 2^53, far past 64 bits, not digits, empty.
      {"snapshot-r-07-" + kHex + ".jpg", std::nullopt},
      {"snapshot-r-0-" + kHex + ".jpg", std::nullopt},
      {"snapshot-r-9007199254740992-" + kHex + ".jpg", std::nullopt},
      {"snapshot-r-99999999999999999999999-" + kHex + ".jpg", std::nullopt},
      {"snapshot-r-1a-" + kHex + ".jpg", std::nullopt},
      {"snapshot-r--" + kHex + ".jpg", std::nullopt},
      // Hex part: upper case, 31 and 33 digits, not hex.
      {"snapshot-r-7-0123456789ABCDEF0123456789abcdef.jpg", std::nullopt},
      {"snapshot-r-7-" + kHex.substr(1) + ".jpg", std::nullopt},
      {"snapshot-r-7-" + kHex + "0.jpg", std::nullopt},
      {"snapshot-r-7-0123456789abcdeg0123456789abcdef.jpg", std::nullopt},
      // Extension and prefix are exact bytes.
      {"snapshot-r-7-" + kHex + ".JPG", std::nullopt},
      {"snapshot-r-7-" + kHex + ".jpeg", std::nullopt},
      {"snapshot-r-7-" + kHex + ".gif", std::nullopt},
      {"Snapshot-r-7-" + kHex + ".jpg", std::nullopt},
      {"snap-r-7-" + kHex + ".jpg", std::nullopt},
      // Receipt id: empty, 161 bytes, a byte outside the token set, none at all.
      {"snapshot--7-" + kHex + ".jpg", std::nullopt},
      {"snapshot-" + std::string(161, 'r') + "-7-" + kHex + ".jpg", std::nullopt},
      {"snapshot-r.x-7-" + kHex + ".jpg", std::nullopt},
      {"snapshot-r x-7-" + kHex + ".jpg", std::nullopt},
      {"snapshot-7-" + kHex + ".jpg", std::nullopt},
      // Too short to hold the pieces.
      {"snapshot-.jpg", std::nullopt},
      {"snapshot-", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_snapshot_name(c.name), c.parts);
  }
}

TEST(SnapshotName, BuiltNamesParseBackToTheirToken) {
  const std::vector<receipts::WorkToken> tokens = {
      {"r", 1}, {"receipt-with-hyphens", 42}, {std::string(160, 'Z'), 9007199254740991ULL}};
  for (const auto& token : tokens) {
    for (std::string_view extension : {".jpg", ".png"}) {
      std::string name = format_snapshot_name(token, kHex, extension);
      SCOPED_TRACE(name);
      // Parsing back would also succeed if builder and parser shared a wrong layout; this pins the
      // order of the parts as written.
      EXPECT_TRUE(name.starts_with("snapshot-" + token.receiptId + "-" + std::to_string(token.contentRevision) + "-"));
      auto parts = parse_snapshot_name(name);
      ASSERT_TRUE(parts);
      EXPECT_EQ(parts->receiptId, token.receiptId);
      EXPECT_EQ(parts->contentRevision, token.contentRevision);
    }
  }
}

}  // namespace
}  // namespace kestrova::snapshots
