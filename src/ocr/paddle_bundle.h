#pragma once
// Finding and checking the PaddleOCR bundle beside the executable
// ("resources/ocr/paddleocr"), and the command line that starts its worker with a private
// cache folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "core/command_error.h"

namespace kestrova::ocr {

inline constexpr std::string_view kPaddleBundleFolder = "resources/ocr/paddleocr";
inline constexpr std::string_view kPaddleRunner = "paddle_ocr_runner.py";
// The Linux virtual-environment layout in place of "python-env/Scripts/python.exe".
inline constexpr std::string_view kPaddleInterpreter = "python-env/bin/python3";
inline constexpr std::string_view kPaddleManifest = "runtime-manifest.json";
inline constexpr std::string_view kPaddleModels = "models/paddle-runtime.json";
inline constexpr std::string_view kPaddleCachePrefix = "tallmarsh-paddle-cache-";

// A private temporary folder, removed with its contents when dropped unless kept.
class CacheFolder {
 public:
  // A new folder "tallmarsh-paddle-cache-XXXXXX" in the system's temporary folder.
  static std::expected<CacheFolder, std::string> create();
  CacheFolder(CacheFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  CacheFolder& operator=(CacheFolder&& other) noexcept;
  CacheFolder(const CacheFolder&) = delete;
  CacheFolder& operator=(const CacheFolder&) = delete;
  ~CacheFolder() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder on disk (a worker that may still run could be using it).
  void keep() { path_.clear(); }
  void remove();

 private:
  explicit CacheFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

struct PaddleCommand {
  PipedChildSpec spec;
  CacheFolder cache;
};

// The folder of the running executable; none when it cannot be read.
std::optional<std::filesystem::path> executable_folder();

// The worker's command in `resource_folder`. Every failure reports its diagnostic and gives
// OCR_UNAVAILABLE "無法使用文字辨識引擎".
Result<PaddleCommand> paddle_worker_command(const std::filesystem::path& resource_folder);

// The first candidate under `base` that exists (`any_path`) or exists inside `base` once
// links are resolved; none when no candidate does.
std::optional<std::filesystem::path> find_bundle_file(const std::filesystem::path& base,
                                                      const std::vector<std::string_view>& candidates, bool any_path);
bool exists_inside_root(const std::filesystem::path& base, std::string_view name);

}  // namespace kestrova::ocr
