// Paged scans through the command path: the page plan, the entries as stored and the
// names that count as sidecars.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/json_strict.h"
#include "core/json_writer.h"
#include "scans/scan_fixture.h"

namespace kestrova::receipts {
namespace {

using kestrova::testing::write_file;
using testing::BegunScan;
using testing::ScanTest;

// Also the largest sidecar a scan accepts: a file of exactly this size is read, one byte more is
// refused as corrupt.
constexpr std::size_t kMiB = 1'048'576;

// Writes sidecars into the allowed folder, begins a scan, follows its cursors and compares the
// returned paths and contents with what was written. Several tests put the same folder through the
// one-shot listing as well, which must agree with the scan. Scans are closed inside loops because
// only two can be live at once.
class ScanPaging : public ScanTest {};

TEST_F(ScanPaging, FolderWithoutSidecarsGivesOneEmptyCompletePage) {
  // The second pass adds a photo, an upper-case suffix, a plain .json file and a folder, none of
  // which may show up or fail the begin.
  for (bool with_other_files : {false, true}) {
    if (with_other_files) {
      write_file(at("photo.jpg"), "jpeg");
      write_file(at("upper.jpg.JSON"), "{}");
      write_file(at("notes.json"), "{}");
      std::filesystem::create_directory(at("sub"));
    }
    BegunScan scan = begun();
    EXPECT_EQ(scan.cursors, Json::array({scan.cursor}));
    Answer first = page(scan.scan_id, scan.cursor);
    ASSERT_TRUE(first.ok) << first.value.dump();
    // Comparing the text rather than the value also fixes the order of the keys and the absence of
    // spaces.
    EXPECT_EQ(first.value.dump(), R"({"entries":[],"nextCursor":null,"complete":true})") << with_other_files;
    EXPECT_EQ(close(scan.scan_id).value, Json(nullptr));
  }
}

TEST_F(ScanPaging, SixtyFiveSidecarsGivePagesOfSixtyFourAndOne) {
  std::map<std::string, std::string> written;
  for (int i = 0; i < 65; ++i) {
    std::string name = "r" + std::to_string(i) + (i % 2 ? ".png.json" : ".jpg.json");
    // The space after the colon and the final newline would be lost if the content were parsed and
    // written again.
    std::string content = "{\"n\": " + std::to_string(i) + "}\n";
    write_sidecar(name, content);
    written[at(name)] = content;
  }
  BegunScan scan = begun();
  std::vector<Json> pages = all_pages(scan);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].at("entries").size(), 64u);
  EXPECT_TRUE(pages[0].at("nextCursor").is_string());
  EXPECT_EQ(pages[0].at("complete"), false);
  EXPECT_EQ(pages[1].at("entries").size(), 1u);
  EXPECT_EQ(pages[1].at("nextCursor"), Json(nullptr));
  EXPECT_EQ(pages[1].at("complete"), true);
  // The map would hide a path returned twice, but the pages hold 64 + 1 = 65 entries and 65
  // distinct paths were written, so equality rules out duplicates too.
  EXPECT_EQ(entries_of(pages), written);
  // The begin lists the cursors the pages chain to, so a reader may ask for the second page first.
  EXPECT_EQ(scan.cursors, Json::array({scan.cursor, pages[0].at("nextCursor")}));

  // Pages are not consumed: any page reads again, in any order, with the same entries.
  Answer again_last = page(scan.scan_id, pages[0].at("nextCursor").get<std::string>());
  Answer again_first = page(scan.scan_id, scan.cursor);
  EXPECT_EQ(again_last.value, pages[1]);
  EXPECT_EQ(again_first.value, pages[0]);
}

TEST_F(ScanPaging, SidecarsOfOneMebibyteShareAPageAtMostInTwos) {
  for (char tag : {'a', 'b', 'c', 'd', 'e'}) write_sidecar(std::string(1, tag) + ".jpg.json", std::string(kMiB, tag));
  BegunScan scan = begun();
  std::vector<Json> pages = all_pages(scan);
  std::vector<std::size_t> sizes;
  for (const auto& p : pages) sizes.push_back(p.at("entries").size());
  // Size closes these pages long before the 64-entry limit does: two contents of 1 MiB fit
  // together, a third starts the next page, and the fifth is left alone.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  auto entries = entries_of(pages);
  ASSERT_EQ(entries.size(), 5u);
  // The suffix .jpg.json is 9 characters long, so the tenth from the end is the letter the file
  // was named after and filled with.
  for (const auto& [path, content] : entries) EXPECT_EQ(content, std::string(kMiB, path.end()[-10])) << path;
}

TEST_F(ScanPaging, ContentIsReturnedExactlyAsStored) {
  // None of these is a valid JSON document, so a reader that parsed the sidecars would refuse or
  // alter them. The third is cut off before its closing brace and repeats a key.
  const std::vector<std::string> contents = {
      "",
      "not json at all {",
      "{\"a\": 1,\n \"a\": \"檢單\"\r\n",
      "ctl \x01\x1f\x7f \t\b\f \"quoted\" back\\slash /slash \u2028 😀",
  };
  std::map<std::string, std::string> written;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    std::string name = "c" + std::to_string(i) + ".jpg.json";
    write_sidecar(name, contents[i]);
    written[at(name)] = contents[i];
  }
  EXPECT_EQ(entries_of(all_pages(begun())), written);
  Answer listed = load();
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  // The listing answers with a bare array, which this overload of entries_of wraps as a single
  // page.
  EXPECT_EQ(entries_of(listed.value), written);
}

// A page is the texts stored at the begin: a sidecar changed, removed or added after it does
// not show, and the answer text is exactly the compact writing of what it carries.
TEST_F(ScanPaging, PagesCarryTheBeginsSnapshotAsCompactJson) {
  const std::map<std::string, std::string> before = {
      {"a.jpg.json", "{\"ocrText\": \"統一發票 \\u0041 😀\\n\"}\r\n"},
      {"b.jpg.json", "\x01\x1f \"\\ 𠀀"},
      {"c.png.json", "{}"},
  };
  std::map<std::string, std::string> expected;
  for (const auto& [name, content] : before) {
    write_sidecar(name, content);
    expected[at(name)] = content;
  }
  BegunScan scan = begun();
  write_sidecar("a.jpg.json", "{\"changed\": true}");
  std::filesystem::remove(at("b.jpg.json"));
  write_sidecar("d.jpg.json", "{}");

  EXPECT_EQ(entries_of(all_pages(scan)), expected);
  // Asks the state directly, because a call through the command path hands back a Json value and
  // not the text that is checked here.
  auto raw = app_.app().states().receipt_metadata_scans->read_page(*app_.app().states().fs_core, scan.scan_id,
                                                                   scan.cursor);
  ASSERT_TRUE(raw);
  const std::string text = json_text(std::move(*raw).to_json());
  auto back = parse_json_strict(text);
  ASSERT_TRUE(back.has_value()) << text;
  // Equal only if the writer adds no spaces and picks the same escapes and key order as dump()
  // does.
  EXPECT_EQ(back->dump(), text);
}

TEST_F(ScanPaging, OnlyNamesWithACaseSensitiveSidecarSuffixAreRead) {
  struct Case {
    std::string name;
    bool sidecar;
  };
  // An empty stem is enough, so .jpg.json counts, while jpg.json lacks the leading dot. A trailing
  // space or a further extension rules a name out. The file system must be case-sensitive, or
  // A.JPG.JSON would overwrite a.jpg.json.
  const std::vector<Case> cases = {
      {"a.jpg.json", true},     {"b.png.json", true},     {".jpg.json", true},      {"檢單.png.json", true},
      {"A.JPG.JSON", false},    {"c.jpg.JSON", false},    {"d.JPG.json", false},    {"e.jpeg.json", false},
      {"f.gif.json", false},    {"g.json", false},        {"jpg.json", false},      {"h.jpg", false},
      {"i.jpg.json.bak", false}, {"j.jpg.json ", false},
  };
  std::set<std::string> expected;
  for (const auto& c : cases) {
    write_sidecar(c.name, "content of " + c.name);
    if (c.sidecar) expected.insert(at(c.name));
  }
  auto check = [&](const std::map<std::string, std::string>& entries, std::string_view how) {
    std::set<std::string> paths;
    for (const auto& [path, content] : entries) {
      paths.insert(path);
      EXPECT_EQ(content, "content of " + path.substr(folder_.size() + 1)) << how;
    }
    EXPECT_EQ(paths, expected) << how;
  };
  check(entries_of(all_pages(begun())), "scan");
  Answer listed = load();
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  check(entries_of(listed.value), "listing");
}

// For a folder /p, sending /p/ gives /p/a.jpg.json, since no second slash is added, but sending
// /p/. gives /p/./a.jpg.json, since the dot is not resolved.
TEST_F(ScanPaging, PathIsTheFolderAsSentJoinedWithTheName) {
  write_sidecar("a.jpg.json", "{}");
  // The folder is sent in other spellings of the same place; the path keeps the spelling.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {folder_, folder_ + "/a.jpg.json"},
      {folder_ + "/", folder_ + "/a.jpg.json"},
      {folder_ + "/.", folder_ + "/./a.jpg.json"},
  };
  for (const auto& [sent, path] : cases) {
    BegunScan scan = begun(sent);
    Answer first = page(scan.scan_id, scan.cursor);
    ASSERT_TRUE(first.ok) << sent << first.value.dump();
    EXPECT_EQ(first.value.at("entries").at(0).at("path"), path) << sent;
    // Needed for the third spelling: with two scans still live, its begin would be refused.
    EXPECT_EQ(close(scan.scan_id).value, Json(nullptr));
    Answer listed = load(sent);
    ASSERT_TRUE(listed.ok) << sent << listed.value.dump();
    EXPECT_EQ(listed.value.at(0).at("path"), path) << sent;
  }
}

TEST_F(ScanPaging, ScanWithoutRecognisedTextCarriesTheRestOfEachSidecar) {
  const std::string recognised = R"({"category":"valid","ocr":{"text":"統一發票","confidence":0.9},"ocrText":"統一發票"})";
  const std::string corrupt = R"({"ocrText":"x" "category":"valid"})";
  const std::string plain = R"({"category":"garbage"})";
  write_sidecar("a.jpg.json", recognised);
  write_sidecar("b.jpg.json", corrupt);
  write_sidecar("c.jpg.json", plain);
  const std::map<std::string, std::string> whole = {{at("a.jpg.json"), recognised}, {at("b.jpg.json"), corrupt},
                                                    {at("c.jpg.json"), plain}};
  std::map<std::string, std::string> lean = whole;
  // Only this sidecar changes, losing both ocr and ocrText. The one with a missing comma cannot be
  // parsed and is passed on whole, although it names ocrText, and the last has nothing to take
  // out.
  lean[at("a.jpg.json")] = R"({"category":"valid"})";
  // Leaving the flag out must mean the same as sending false.
  const std::vector<std::pair<Json, std::map<std::string, std::string>>> cases = {
      {Json{{"directory", folder_}}, whole},
      {Json{{"directory", folder_}, {"withoutRecognisedText", false}}, whole},
      {Json{{"directory", folder_}, {"withoutRecognisedText", true}}, lean},
  };
  for (const auto& [args, expected] : cases) {
    Answer answer = app_.call("begin_receipt_metadata_scan", args);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Filled in by hand because the fixture's begun() sends only the directory and has no place
    // for the flag.
    BegunScan scan{answer.value.at("scanId").get<std::string>(), answer.value.at("cursor").get<std::string>(),
                   answer.value.at("cursors")};
    EXPECT_EQ(entries_of(all_pages(scan)), expected) << args.dump();
    EXPECT_EQ(close(scan.scan_id).value, Json(nullptr));
  }
  // A string is not taken as a truth value: the begin fails instead of falling back to whole
  // sidecars.
  Answer refused = app_.call("begin_receipt_metadata_scan", {{"directory", folder_}, {"withoutRecognisedText", "yes"}});
  EXPECT_FALSE(refused.ok);
}

}  // namespace
}  // namespace kestrova::receipts
