// Crash safety of snapshot creation and release: the headless host is killed at random points
// of both; whatever it leaves, a snapshot name always holds the whole photo and a register
// entry bound to that file, and the next creation clears what the killed ones left.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "snapshots/provenance_document.h"
#include "snapshots/snapshot_name.h"
#include "support/host_session.h"
#include "support/temp_dir.h"
#include "support/provenance_files.h"

namespace kestrova::snapshots {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::HostSession;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using Clock = std::chrono::steady_clock;

// A xorshift generator with a fixed start, giving the low byte of each state. The bytes are the
// same in every run and have no short repeat, so a copy cut short, shifted or padded with zeros
// compares unequal. The start must not be 0, which the shifts would keep at 0.
std::string photo_of(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state);
  }
  return bytes;
}

class SnapshotCrash : public ::testing::Test {
 protected:
  stdfs::path app_data() const { return profile_.path() / "data" / "com.tallmarsh.app"; }
  // Canonical, as the host answers snapshot paths.
  stdfs::path store() const { return stdfs::canonical(app_data() / "receipt-work"); }

  Json create(HostSession& host) {
    return host.call("create_photo_snapshot",
                     {{"sourcePath", photo_}, {"token", {{"receiptId", "crash"}, {"contentRevision", 1}}}});
  }
  static Json release(HostSession& host, const std::string& path) {
    return host.call("release_photo_snapshot", {{"snapshotPath", path}});
  }

  // Every snapshot name holds the whole photo, bound in a valid register to that very file;
  // anything else in the store is a partial copy.
  void expect_no_torn_snapshot(int round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Stays empty when there is no register file, which is allowed only while the store holds no
    // whole snapshot; the check in the loop enforces that.
    std::optional<SnapshotProvenanceDocument> document;
    if (stdfs::exists(app_data() / "snapshot-provenance.json")) {
      auto parsed = parse_provenance_document(kestrova::testing::register_text(app_data() / "snapshot-provenance.json").value_or(""));
      ASSERT_TRUE(parsed) << parsed.error();
      ASSERT_TRUE(parsed->validate());
      document = std::move(*parsed);
    }
    for (const auto& entry : stdfs::directory_iterator(store())) {
      const std::string name = entry.path().filename().string();
      if (is_partial_snapshot_name(name)) {
        ++partials_seen_;
        continue;
      }
      ASSERT_TRUE(parse_snapshot_name(name)) << "unexpected entry " << name;
      // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of 768 KiB.
      EXPECT_TRUE(read_file(entry.path()) == photo_bytes_) << "torn snapshot " << name;
      struct stat st {};
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      ASSERT_TRUE(document) << "a snapshot without a register";
      const ProvenanceSnapshot* registered = document->find_snapshot(name);
      ASSERT_NE(registered, nullptr) << "unregistered snapshot " << name;
      ASSERT_TRUE(registered->identity) << "unbound snapshot " << name;
      // The inode ties the entry to this very file: an entry of the same name bound to another
      // file would fail here even with an equal length.
      EXPECT_EQ(registered->identity->fileId, st.st_ino);
      EXPECT_EQ(registered->identity->length, static_cast<std::uint64_t>(st.st_size));
    }
  }

  // Shared by every host of the test, so what a killed one leaves is what the next one starts
  // with.
  TempDir profile_;
  std::string photo_;
  const std::string photo_bytes_ = photo_of(768 * 1024);
  int partials_seen_ = 0;
};

// Measures one creation and one release, then kills 40 hosts in turn on the same profile, checking
// the store after each, and last lets a host run to its end to show that the leftovers are
// cleared.
TEST_F(SnapshotCrash, KilledCreationsAndReleasesLeaveNoTornSnapshot) {
  Clock::duration create_time{};
  Clock::duration release_time{};
  {
    HostSession host(profile_);
    Json folder = host.call("get_default_picture_directory");
    ASSERT_TRUE(folder["ok"].is_string()) << folder.dump();
    photo_ = folder["ok"].get<std::string>() + "/crash.jpg";
    Json saved = host.call("save_photo", {{"path", photo_},
                                          {"bytes", Json::binary(std::vector<std::uint8_t>(photo_bytes_.begin(),
                                                                                           photo_bytes_.end()))},
                                          {"overwrite", false}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    // How long each takes here, so that the kills fall inside them.
    auto started = Clock::now();
    Json made = create(host);
    create_time = Clock::now() - started;
    ASSERT_TRUE(made["ok"].is_string()) << made.dump();
    started = Clock::now();
    ASSERT_TRUE(release(host, made["ok"].get<std::string>()).contains("ok"));
    release_time = Clock::now() - started;
    ASSERT_EQ(host.finish(), 0);
  }

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 40; ++round) {
    HostSession host(profile_);
    // Waits for an answer first, so that the host's start-up time is not part of the delay before
    // the kill.
    ASSERT_TRUE(host.call("get_default_picture_directory").contains("ok")) << "the host is set up";
    // Even rounds kill a creation, odd ones a release, 20 of each. A release needs a finished
    // snapshot, so its creation is waited for and only the release is left running.
    const bool in_release = round % 2 == 1;
    Clock::duration span = create_time;
    if (in_release) {
      Json made = create(host);
      ASSERT_TRUE(made["ok"].is_string()) << made.dump();
      host.send("release_photo_snapshot", {{"snapshotPath", made["ok"]}});
      span = release_time;
    } else {
      host.send("create_photo_snapshot",
                {{"sourcePath", photo_}, {"token", {{"receiptId", "crash"}, {"contentRevision", 1}}}});
    }
    const auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    // Up to one and a half times the measured span: 20,000 microseconds give delays from 0 to
    // 30,000, so a slower run can still be hit near its end, and some kills may come after the
    // work is done.
    std::uniform_int_distribution<long> delay_us(0, span_us + span_us / 2);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    // -9 stands for death by SIGKILL; another status would mean that the host had ended in some
    // other way.
    ASSERT_EQ(host.kill_now(), -9);
    expect_no_torn_snapshot(round);
    // An ASSERT in the helper ends only the helper, so the test must look for the failure itself,
    // or later rounds would go on after it.
    if (HasFatalFailure()) return;
  }
  // Recorded and not checked: by chance, no kill may land during a copy.
  RecordProperty("partial_copies_seen", partials_seen_);

  // The next creation retires what the killed ones left; every snapshot left whole can be
  // released, and then the store and the register's snapshot list are empty.
  HostSession host(profile_);
  Json made = create(host);
  ASSERT_TRUE(made["ok"].is_string()) << made.dump();
  auto document = parse_provenance_document(kestrova::testing::register_text(app_data() / "snapshot-provenance.json").value_or(""));
  ASSERT_TRUE(document);
  std::vector<std::string> names;
  // The names are gathered first, since releasing deletes files and a directory_iterator does not
  // specify whether it shows changes made while it runs.
  for (const auto& entry : stdfs::directory_iterator(store())) names.push_back(entry.path().filename().string());
  for (const std::string& name : names) EXPECT_FALSE(is_partial_snapshot_name(name)) << name;
  EXPECT_EQ(document->snapshots.size(), names.size()) << "only entries whose files exist";
  for (const std::string& name : names) {
    Json released = release(host, (store() / name).string());
    EXPECT_TRUE(released.contains("ok")) << released.dump();
  }
  EXPECT_TRUE(stdfs::is_empty(store()));
  // Read again from disk: the earlier parse is a copy taken before the releases.
  document = parse_provenance_document(kestrova::testing::register_text(app_data() / "snapshot-provenance.json").value_or(""));
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->snapshots.empty());
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace kestrova::snapshots
