/*
 * Exercises the update path against a loopback HTTPS server: a manifest carrying a signature is
 * fetched, the program it points to is downloaded and verified, and the result replaces a scratch
 * executable. The fixture holds the server, its signer, the settings that point at it, and the
 * executable with its original bytes. Tests bend one of these, run the steps in the order check,
 * download, install, and look at the error code and at what is left on disk. The tests without the
 * fixture cover the event JSON, the process restart and the path of the running program.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "update/manifest.h"
#include "update/test_signer.h"
#include "update/update_server.h"
#include "update/updater.h"

namespace kestrova::update {
namespace {

using kestrova::testing::HttpRequest;
using kestrova::testing::HttpResponse;
using kestrova::testing::HttpsServer;
using kestrova::testing::read_file;
using kestrova::testing::run_process;
using kestrova::testing::TempDir;
using kestrova::testing::test_ca;
using kestrova::testing::write_file;
using testing::copy_running_program;
using testing::kManifestPath;
using testing::kProgramPath;
using testing::TestSigner;
using testing::UpdateServer;

// gtest builds a new fixture for each test, so routes, settings and the executable never carry
// over between tests. The cases of a table-driven test share one fixture, so its loop has to
// restore what a case may have changed.
class Updater : public ::testing::Test {
 protected:
  Updater() {
    executable_ = dir_ / "bin" / "kestrova";
    copy_running_program(executable_);
    // Read back after the copy, so later comparisons are against the bytes that were on disk
    // before any update.
    original_ = read_file(executable_);
  }

  void route(const std::string& path, HttpResponse response) { updates_.route(path, std::move(response)); }
  Json manifest(const std::string& version, const std::string& signature, const std::string& url) {
    return updates_.manifest(version, signature, url);
  }
  void serve_manifest(const std::string& version, const std::string& signature) {
    updates_.serve_manifest(version, signature);
  }

  // The whole path the page takes: check, download, install. The error of the first step
  // that fails, or none when the install went through.
  std::optional<CommandError> update_executable() {
    // Two layers come back: an error when the check failed and, inside a success, an optional that
    // is empty when nothing newer is offered. The empty one is turned into NO_UPDATE here so that
    // a table can expect it like any other outcome.
    auto release = check_for_update(settings_);
    if (!release) return release.error();
    if (!*release) return CommandError("NO_UPDATE", "");
    auto verified = download_update(settings_, **release, {});
    if (!verified) return verified.error();
    if (auto installed = install_update(*verified, executable_); !installed) return installed.error();
    return std::nullopt;
  }

  // Catches temporary or backup files left beside the executable: the listing must be exactly one
  // name, and directory_iterator already skips the dot entries.
  bool folder_holds_only_the_executable() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(executable_.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names == std::vector<std::string>{"kestrova"};
  }

  // Must stay the first member: the references and settings below are taken from it, and members
  // are initialised in declaration order.
  UpdateServer updates_;
  TestSigner& signer_ = updates_.signer();
  const std::string& program_ = updates_.program();
  HttpsServer& server_ = updates_.https();
  // The fixture's own copy, so a test can change endpoints, key or CA bundle without touching the
  // server.
  UpdaterSettings settings_ = updates_.settings();
  TempDir dir_;
  std::filesystem::path executable_;
  std::string original_;
};

TEST_F(Updater, NewerSignedVersionIsDownloadedWithProgressAndInstalled) {
  auto release = check_for_update(settings_);
  ASSERT_TRUE(release) << release.error().code;
  ASSERT_TRUE(release->has_value());
  const UpdateRelease& offered = **release;
  EXPECT_EQ(offered.current_version, "0.2.1");
  EXPECT_EQ(offered.version, "0.3.0");
  EXPECT_EQ(offered.notes, "更穩定的辨識");
  Json shown = release_json(offered);
  EXPECT_EQ(shown["date"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(shown["body"], "更穩定的辨識");
  EXPECT_EQ(shown["rawJson"]["version"], "0.3.0");

  std::vector<DownloadEvent> events;
  auto verified = download_update(settings_, offered, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(verified) << verified.error().code;
  EXPECT_EQ(verified->version(), "0.3.0");

  // Started, at least two Progress and Finished make four. The ASSERT also guards front() and
  // back(), which need a non-empty vector.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, program_.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  std::uint64_t received = 0;
  // Skips the first and last event: with five events it visits indices 1, 2 and 3. Chunk lengths
  // are increments, not running totals, so their sum must equal the program size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    received += events[i].chunk_length;
  }
  EXPECT_EQ(received, program_.size());
  EXPECT_GT(events.size(), 3u) << "the program should arrive in more than one piece";

  // Nothing was written before the install.
  EXPECT_TRUE(read_file(executable_) == original_);
  ASSERT_TRUE(install_update(*verified, executable_));
  EXPECT_TRUE(read_file(executable_) == program_);
  struct stat st {};
  ASSERT_EQ(::stat(executable_.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions; without the execute
  // bits the run below could not start.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(folder_holds_only_the_executable());
  auto ran = run_process({executable_.string()}, {}, "");
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out, "kestrova 0.3.0\n");
}

// Signs the program bytes directly rather than a hash of them; the updater must take both forms.
TEST_F(Updater, PlainEd25519SignatureIsAcceptedToo) {
  serve_manifest("0.3.0", signer_.sign(program_, /*prehashed=*/false));
  EXPECT_EQ(update_executable(), std::nullopt);
  EXPECT_TRUE(read_file(executable_) == program_);
}

// Each case spoils an otherwise valid update and names the code of the first step that should
// fail. Whichever step that is, the old executable must remain byte for byte, with nothing beside
// it.
TEST_F(Updater, RefusedUpdatesLeaveTheExecutableUntouched) {
  TestSigner other;
  TestSigner impostor;
  // With the id copied but the key its own, a comparison of key ids would let this signer through,
  // so the refusal has to come from the signature check itself.
  impostor.adopt_key_id(signer_);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* code;
  };
  std::string tampered = program_;
  // Flips the lowest bit of the middle byte, which keeps the length the same, so a size check
  // could not notice.
  tampered[tampered.size() / 2] ^= 1;
  // The version cases compare with the running 0.2.1: 0.2.0 is older, 0.2.1 is equal, and
  // 0.2.1-rc.1 sorts before 0.2.1 because a pre-release precedes its release. All three carry a
  // valid signature, so the version alone turns them away.
  const Case cases[] = {
      {"signature over other bytes", [&] { serve_manifest("0.3.0", signer_.sign("something else")); },
       "UPDATE_SIGNATURE_INVALID"},
      {"tampered program", [&] { route(kProgramPath, HttpResponse{200, tampered}); }, "UPDATE_SIGNATURE_INVALID"},
      {"forged trusted comment", [&] { serve_manifest("0.3.0", signer_.sign_with_forged_comment(program_)); },
       "UPDATE_SIGNATURE_INVALID"},
      {"signed by another key", [&] { serve_manifest("0.3.0", other.sign(program_)); }, "UPDATE_SIGNATURE_INVALID"},
      {"configured with another key", [&] { settings_.pubkey = other.public_key(); }, "UPDATE_SIGNATURE_INVALID"},
      {"another key under our key id", [&] { serve_manifest("0.3.0", impostor.sign(program_)); },
       "UPDATE_SIGNATURE_INVALID"},
      {"signature not base64", [&] { serve_manifest("0.3.0", "not*base64"); }, "UPDATE_SIGNATURE_INVALID"},
      {"downgrade", [&] { serve_manifest("0.2.0", signer_.sign(program_)); }, "NO_UPDATE"},
      {"same version", [&] { serve_manifest("0.2.1", signer_.sign(program_)); }, "NO_UPDATE"},
      {"pre-release of the current version", [&] { serve_manifest("0.2.1-rc.1", signer_.sign(program_)); },
       "NO_UPDATE"},
      {"truncated with its length announced",
       [&] {
         // The full length is announced but half the bytes arrive, so the transfer is seen to fall
         // short and fails as a download.
         HttpResponse cut{200, program_};
         cut.cut_after = program_.size() / 2;
         route(kProgramPath, cut);
       },
       "UPDATE_DOWNLOAD_FAILED"},
      {"truncated without a length",
       [&] {
         // Without a length the early close passes for the normal end of the body, and it is the
         // signature over the whole program that exposes the missing half.
         HttpResponse cut{200, program_};
         cut.send_length = false;
         cut.cut_after = program_.size() / 2;
         route(kProgramPath, cut);
       },
       "UPDATE_SIGNATURE_INVALID"},
      {"program missing", [&] { route(kProgramPath, HttpResponse{404, "gone"}); }, "UPDATE_DOWNLOAD_FAILED"},
  };
  for (const Case& c : cases) {
    // Restores a valid starting point, or a route, manifest or key left by one case would decide
    // the next. arrange() must come after these lines, or they would undo it.
    write_file(executable_, original_);
    route(kProgramPath, HttpResponse{200, program_});
    serve_manifest("0.3.0", signer_.sign(program_));
    settings_.pubkey = signer_.public_key();
    c.arrange();
    auto error = update_executable();
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->code, c.code) << c.name;
    EXPECT_TRUE(read_file(executable_) == original_) << c.name;
    EXPECT_TRUE(folder_holds_only_the_executable()) << c.name;
  }
}

// The higher patch number puts 0.2.2-beta.1 above 0.2.1 even though it is a pre-release, so it
// counts as newer.
TEST_F(Updater, PreReleaseOfALaterVersionIsOffered) {
  serve_manifest("0.2.2-beta.1", signer_.sign(program_));
  auto release = check_for_update(settings_);
  ASSERT_TRUE(release && release->has_value());
  EXPECT_EQ((*release)->version, "0.2.2-beta.1");
}

// The codes separate settings that cannot be used, an endpoint that gave no usable answer, and an
// answer that is not an acceptable manifest.
TEST_F(Updater, CheckFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* code;
  };
  const Case cases[] = {
      {"no endpoint", [&] { settings_.endpoints.clear(); }, "UPDATE_NOT_CONFIGURED"},
      {"blank key", [&] { settings_.pubkey = "  "; }, "UPDATE_NOT_CONFIGURED"},
      {"key not a minisign key", [&] { settings_.pubkey = "AAAA"; }, "UPDATE_NOT_CONFIGURED"},
      {"manifest missing", [&] { route(kManifestPath, HttpResponse{404, "{}"}); }, "UPDATE_CHECK_FAILED"},
      {"manifest not JSON", [&] { route(kManifestPath, HttpResponse{200, "<html>"}); }, "UPDATE_MANIFEST_INVALID"},
      {"manifest repeats a key",
       [&] { route(kManifestPath, HttpResponse{200, R"({"version":"0.3.0","version":"0.4.0"})"}); },
       "UPDATE_MANIFEST_INVALID"},
      {"no entry for this platform",
       [&] {
         // Moves a valid platform entry, unchanged, under another platform's name, so nothing but
         // the missing entry can cause the refusal.
         Json m = manifest("0.3.0", signer_.sign(program_), server_.url(kProgramPath));
         m["platforms"] = {{"windows-x86_64", m["platforms"].begin().value()}};
         route(kManifestPath, HttpResponse{200, m.dump()});
       },
       "UPDATE_MANIFEST_INVALID"},
      {"version not semantic",
       [&] { route(kManifestPath, HttpResponse{200, manifest("v0.3", "x", server_.url(kProgramPath)).dump()}); },
       "UPDATE_MANIFEST_INVALID"},
      {"manifest too large", [&] { route(kManifestPath, HttpResponse{200, std::string(kMaxManifestBytes + 1, ' ')}); },
       "UPDATE_MANIFEST_INVALID"},
      {"server not trusted by the system store", [&] { settings_.test_ca_bundle.clear(); }, "UPDATE_CHECK_FAILED"},
      {"plain http endpoint",
       [&] { settings_.endpoints = {"http://127.0.0.1:" + std::to_string(server_.port()) + kManifestPath}; },
       "UPDATE_CHECK_FAILED"},
  };
  for (const Case& c : cases) {
    // Rebuilds what the cases change: manifest route, endpoints, key and CA bundle. The bundle is
    // needed for the server's certificate to be accepted, as the case that clears it shows.
    serve_manifest("0.3.0", signer_.sign(program_));
    settings_.endpoints = {server_.url(kManifestPath)};
    settings_.pubkey = signer_.public_key();
    settings_.test_ca_bundle = test_ca().ca_cert.string();
    c.arrange();
    auto release = check_for_update(settings_);
    ASSERT_FALSE(release) << c.name;
    EXPECT_EQ(release.error().code, c.code) << c.name;
  }
}

// A failing endpoint must not end the check. The recorded requests show that both were asked, once
// each and in the listed order.
TEST_F(Updater, LaterEndpointAnswersWhenTheFirstFails) {
  settings_.endpoints = {server_.url("/missing.json"), server_.url(kManifestPath)};
  auto release = check_for_update(settings_);
  ASSERT_TRUE(release && release->has_value());
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/missing.json");
  EXPECT_EQ(requests[1].target, kManifestPath);
}

// The manifest travels over HTTPS and the signature is valid, so what stands in the way is the
// http scheme of the program's URL.
TEST_F(Updater, DownloadOverPlainHttpIsRefused) {
  route(kManifestPath,
        HttpResponse{200, manifest("0.3.0", signer_.sign(program_),
                                   "http://127.0.0.1:" + std::to_string(server_.port()) + kProgramPath)
                              .dump()});
  EXPECT_EQ(update_executable()->code, "UPDATE_DOWNLOAD_FAILED");
  EXPECT_TRUE(read_file(executable_) == original_);
}

TEST_F(Updater, InstallFailsWhenTheTargetIsNotARegularFile) {
  // install_update takes the result of download_update, so a genuine verified update comes first
  // and the refusals then concern the target alone.
  auto release = check_for_update(settings_);
  ASSERT_TRUE(release && release->has_value());
  auto verified = download_update(settings_, **release, {});
  ASSERT_TRUE(verified);
  std::filesystem::create_directories(dir_ / "folder");
  auto installed = install_update(*verified, dir_ / "folder");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code, "UPDATE_INSTALL_FAILED");
  EXPECT_FALSE(install_update(*verified, dir_ / "absent"));
}

// An unknown size is an explicit null, not a missing key, and Finished has no data object at all.
// Fields that do not belong to the kind are left out of the JSON.
TEST(UpdaterEvents, DownloadEventsInThePageForm) {
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::Started, 1234, 0}).dump(),
            R"({"event":"Started","data":{"contentLength":1234}})");
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::Started, std::nullopt, 0}).dump(),
            R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::Progress, std::nullopt, 16384}).dump(),
            R"({"event":"Progress","data":{"chunkLength":16384}})");
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::Finished, std::nullopt, 0}).dump(), R"({"event":"Finished"})");
}

TEST(UpdaterRestart, ReplacesTheProcessWithTheProgram) {
  // A successful restart never returns, so it runs in a forked child while the parent lives on to
  // judge it. Exit code 7 comes from the shell command; 99 means the call returned. _exit skips
  // the exit handlers inherited from the test program.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)restart_executable("/bin/sh", {"sh", "-c", "exit 7"});
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  // With no program to start the call returns an error, so it can run in the test process itself.
  EXPECT_FALSE(restart_executable("/nonexistent/kestrova", {"kestrova"}));
}

// The expected name is that of the test binary, so renaming the binary means changing it here.
TEST(UpdaterRunningExecutable, IsThisTestProgram) {
  auto path = running_executable();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "tests_update");
}

}  // namespace
}  // namespace kestrova::update
