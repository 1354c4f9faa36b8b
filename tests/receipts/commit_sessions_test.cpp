// Commits and the write sessions: inside a session by its writeId, and the capture lock that
// an open session holds against every commit without one.

#include <gtest/gtest.h>

#include <chrono>

#include "receipts/receipt_command_fixture.h"

namespace kestrova::receipts {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::read_file;
using testing::ReceiptCommandTest;
using testing::sidecar_text;

// Checks how commits behave while a write session from begin_receipt_write is open, after
// end_receipt_write, and with an id that was never issued. begin answers the writeId that commit
// takes as its last argument; a commit without it competes with the session for the capture lock.
// The tests compare the command's answer with the sidecar on disk, so a refusal that still wrote
// would show.
class CommitInSessions : public ReceiptCommandTest {
 protected:
  std::string begin(std::string_view operation) {
    Answer begun = app_.call("begin_receipt_write", {{"operationId", operation}});
    EXPECT_TRUE(begun.ok) << begun.value.dump();
    return begun.value.get<std::string>();
  }
  void end(const std::string& write_id) { app_.call("end_receipt_write", {{"writeId", write_id}}); }
};

TEST_F(CommitInSessions, SessionCommitsGoThroughAndOthersWaitForTheCaptureLock) {
  const std::string path = at("s.jpg.json");
  const std::string write_id = begin("capture-1");
  EXPECT_EQ(commit(path, sidecar_text(1), std::nullopt, write_id).value, committed());
  EXPECT_EQ(commit(path, sidecar_text(2), 1u, write_id).value, committed());

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(commit(path, sidecar_text(3), 2u).value,
            error("STORAGE_UNAVAILABLE", "原生資料鎖無法安全使用，請稍後重試"));
  // Rules out an immediate refusal: the error has to come after at least 3.9 s of waiting.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3900))
      << "a commit without writeId waits for the session's capture lock";
  EXPECT_EQ(read_file(path), sidecar_text(2));

  end(write_id);
  // The same expected version works now, since the refused commit left version 2 in place.
  EXPECT_EQ(commit(path, sidecar_text(3), 2u).value, committed()) << "one-shot capture lock once the session ended";
  EXPECT_EQ(read_file(path), sidecar_text(3));
}

TEST_F(CommitInSessions, EndedOrUnknownSessionTouchesNoFile) {
  const std::string write_id = begin("capture-2");
  end(write_id);
  const Json owner_changed = error("STORAGE_OWNER_CHANGED", "收據寫入權限已結束，請重新開始操作");
  // An ended session and an id that never existed get the same answer, so a caller cannot tell
  // them apart.
  for (const std::string& id : {write_id, std::string("no-such-session")}) {
    EXPECT_EQ(commit(at("e.jpg.json"), sidecar_text(1), std::nullopt, id).value, owner_changed) << id;
  }
  EXPECT_FALSE(stdfs::exists(at("e.jpg.json")));
}

TEST_F(CommitInSessions, CommitsOfOneSessionAreSerialised) {
  const std::string write_id = begin("capture-3");
  const std::string path = at("race.jpg.json");
  ASSERT_EQ(commit(path, sidecar_text(1), std::nullopt, write_id).value, committed());
  // Eight callers all name version 1: exactly one may win; the others see a conflict, or
  // the busy answer when the scoped-write lane had no admission place left.
  std::vector<std::string> texts;
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 8; ++i) {
    // The tags a to h make the eight texts differ, so the file shows which caller won; caller 2
    // writes tag c.
    texts.push_back(sidecar_text(2, std::string(1, char('a' + i))));
    Json args = {{"path", path}, {"json", texts.back()}, {"expectedVersion", 1u}, {"writeId", write_id}};
    // The calls are all sent before the first answer is read; otherwise they would run one after
    // the other and never meet.
    calls.push_back(app_.call_async("commit_receipt_metadata", args));
  }
  const Json busy = error("STORAGE_UNAVAILABLE", "儲存操作忙碌中，請稍後重試；原始資料已保留");
  std::optional<std::string> winner;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Answer answer = calls[i].get();
    if (answer.value == committed()) {
      EXPECT_FALSE(winner) << "a second caller won as well";
      winner = texts[i];
    } else {
      EXPECT_TRUE(answer.value == conflict() || answer.value == busy) << answer.value.dump();
    }
  }
  ASSERT_TRUE(winner);
  EXPECT_EQ(read_file(path), *winner);
  end(write_id);
}

}  // namespace
}  // namespace kestrova::receipts
