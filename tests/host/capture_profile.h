#pragma once
// A profile of the headless host with folders under its default photo folder, and a receipt's
// native capture there: the photo, its processing copy and the sidecar that names it or not.
// Shared by the host tests of releases and of the reclamation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "receipts/sidecar_samples.h"
#include "support/host_session.h"
#include "support/temp_dir.h"

namespace kestrova::testing {

inline Json ok_of(const Json& answer) { return answer.contains("ok") ? answer["ok"] : Json(nullptr); }

// One receipt's native capture in `folder`: the photo, its copy and the sidecar naming it.
struct Capture {
  std::string photo;
  std::string copy;
};

class Profile {
 public:
  explicit Profile(const TempDir& profile) : host_(profile) {
    pictures_ = ok_of(host_.call("get_default_picture_directory")).get<std::string>();
  }
  HostSession& host() { return host_; }
  const std::string& pictures() const { return pictures_; }

  std::string folder(const std::string& name) {
    Json made = host_.call("ensure_directory", {{"path", pictures_ + "/" + name}});
    EXPECT_TRUE(made["ok"].is_string()) << made.dump();
    return made["ok"].is_string() ? made["ok"].get<std::string>() : std::string();
  }

  static Capture capture(HostSession& host, const std::string& folder, const std::string& receipt) {
    Capture made{folder + "/" + receipt + ".jpg", {}};
    Json saved = host.call("save_photo", {{"path", made.photo},
                                          {"bytes", Json::binary(std::vector<std::uint8_t>(2048, 9))},
                                          {"overwrite", false}});
    EXPECT_TRUE(saved.contains("ok")) << saved.dump();
    Json copy = host.call("create_photo_snapshot",
                          {{"sourcePath", made.photo}, {"token", {{"receiptId", receipt}, {"contentRevision", 1}}}});
    EXPECT_TRUE(copy["ok"].is_string()) << copy.dump();
    if (copy["ok"].is_string()) made.copy = copy["ok"].get<std::string>();
    return made;
  }

  // Commits version `version` of the capture's sidecar, naming its copy or not.
  static void commit(HostSession& host, const Capture& made, const std::string& receipt, std::uint64_t version,
                     bool naming) {
    Json text = Json::parse(std::string(kestrova::receipts::testing::kMinimalWorkSidecar));
    text["work"]["receiptId"] = receipt;
    text["work"]["metadataVersion"] = version;
    text["work"]["snapshotPath"] = naming ? Json(made.copy) : Json(nullptr);
    Json args = {{"path", made.photo + ".json"}, {"json", text.dump()}};
    if (version > 1) args["expectedVersion"] = version - 1;
    Json committed = host.call("commit_receipt_metadata", args);
    EXPECT_EQ(ok_of(committed), Json({{"status", "committed"}})) << committed.dump();
  }

  Json release(const std::string& copy) { return host_.call("release_photo_snapshot", {{"snapshotPath", copy}}); }

 private:
  HostSession host_;
  std::string pictures_;
};

}  // namespace kestrova::testing
