#pragma once
// Shared pieces of the OCR tests: stand-in workers, processing images made in the store, and
// process checks.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "snapshots/photo_snapshots.h"

namespace kestrova::ocr::testing {

// Stand-in behaviours of the platform worker, chosen by the environment variable
// KESTROVA_TEST_FAKE_OCR_WORKER: "stall" (reads its input, then sleeps), "die" (exits with 3),
// "garbage" (answers text that is not JSON), "reply:<json>" (answers that text), "big:<n>"
// (answers n spaces), "slow:<ms>"
// (answers {"confidence":0.5,"text":"slow"} after the pause). With KESTROVA_TEST_FAKE_OCR_PIDS
// set, each stand-in appends its process id to that file first.
std::optional<int> fake_worker_main(int argc, char** argv);

inline constexpr const char* kFakeWorkerVariable = "KESTROVA_TEST_FAKE_OCR_WORKER";
inline constexpr const char* kFakePidsVariable = "KESTROVA_TEST_FAKE_OCR_PIDS";

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Writes a processing image of the token into the store's folder and answers its path.
std::string put_processing_image(const snapshots::PhotoSnapshots& store, const std::string& receipt_id,
                                 std::uint64_t revision, const std::string& bytes, const std::string& ext = ".png");

// The process ids listed in a file, one per line.
std::vector<pid_t> read_pids(const std::filesystem::path& file);
// True while the process exists (a zombie counts: it has not been reaped).
bool process_exists(pid_t pid);
// Waits until the file lists `count` ids or the time runs out.
std::vector<pid_t> wait_for_pids(const std::filesystem::path& file, std::size_t count,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

Json recognize_args(const std::string& provider, const std::string& path, const std::string& request_id,
                    const std::string& receipt_id, std::uint64_t revision);

}  // namespace kestrova::ocr::testing
