/*
 * Checks that an OCR bundle really lies under the resource folder and builds the command line that
 * starts its worker. Links are resolved before paths are compared, so a link leading out of the
 * bundle is refused; for the interpreter only its folder has to lie inside. The cache folder is
 * created after the checks have passed, and the returned command owns it. Failures log a precise
 * diagnostic while the caller gets one general error.
 */
#include "ocr/paddle_bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "ocr/ocr_errors.h"
#include "ocr/providers.h"

namespace kestrova::ocr {
namespace {

// `error` is written only on failure, so its text belongs to the latest call that returned
// nothing.
std::optional<std::string> canonical_of(const std::filesystem::path& path, std::string* error = nullptr) {
  auto resolved = fs::canonical_path(path.string());
  if (!resolved) {
    if (error) *error = resolved.error().text;
    return std::nullopt;
  }
  return *resolved;
}

// Both arguments must already be canonical, because no links are resolved here.
bool inside(const std::string& canonical_path, const std::string& canonical_base) {
  return fs::has_component_prefix(std::string_view(canonical_path), std::string_view(canonical_base));
}

std::unexpected<CommandError> unusable(std::string_view diagnostic) {
  log_paddle_diagnostic(diagnostic);
  return std::unexpected(ocr_unavailable(messages::kEngineUnusable));
}

// Formats names for a diagnostic: the candidates a and b become ["a", "b"].
std::string candidate_list(const std::vector<std::string_view>& candidates) {
  std::string out = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + std::string(candidates[i]) + "\"";
  }
  return out + "]";
}

// The interpreter of a virtual environment is usually a link to the system's: its folder
// must lie inside the bundle, and the link must lead to an executable file.
std::optional<std::filesystem::path> find_interpreter(const std::filesystem::path& root) {
  std::filesystem::path joined = root / std::string(kPaddleInterpreter);
  // The parent folder is resolved rather than the link itself, which would typically lead to a
  // system path outside the bundle and fail the check.
  auto folder = canonical_of(joined.parent_path());
  auto base = canonical_of(root);
  if (!folder || !base || !inside(*folder, *base)) return std::nullopt;
  struct stat st {};
  // stat follows links, so the type is that of the final target, and a dangling link fails here.
  if (::stat(joined.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(joined.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  // The link's own name is kept because Python finds its virtual environment from the path it was
  // started by; the resolved target would run without the bundle's packages.
  return std::filesystem::path(*folder) / joined.filename();
}

}  // namespace

CacheFolder& CacheFolder::operator=(CacheFolder&& other) noexcept {
  // Without this check a self-assignment would delete the very folder it is meant to keep.
  if (this != &other) {
    remove();
    // The source is left empty, so its destructor removes nothing and one object owns the folder.
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::expected<CacheFolder, std::string> CacheFolder::create() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = (base / (std::string(kPaddleCachePrefix) + "XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so the pattern must be writable and afterwards
  // holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  return CacheFolder(pattern);
}

// May be called repeatedly, since the path is cleared after the first time. Errors are dropped
// because this also runs from the destructor.
void CacheFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::optional<std::filesystem::path> executable_folder() {
  auto exe = fs::canonical_path("/proc/self/exe");
  if (!exe) return std::nullopt;
  return std::filesystem::path(*exe).parent_path();
}

// False when either path cannot be resolved, which includes a missing file.
bool exists_inside_root(const std::filesystem::path& base, std::string_view name) {
  auto target = canonical_of(base / std::string(name));
  auto root = canonical_of(base);
  return target && root && inside(*target, *root);
}

std::optional<std::filesystem::path> find_bundle_file(const std::filesystem::path& base,
                                                      const std::vector<std::string_view>& candidates, bool any_path) {
  for (std::string_view name : candidates) {
    std::filesystem::path joined = base / std::string(name);
    std::error_code ignored;
    // With `any_path` a candidate counts wherever its links lead. Either way the joined path is
    // returned, not the resolved one.
    if (any_path && std::filesystem::exists(joined, ignored)) return joined;
    if (exists_inside_root(base, name)) return joined;
  }
  return std::nullopt;
}

Result<PaddleCommand> paddle_worker_command(const std::filesystem::path& resource_folder) {
  std::filesystem::path root = resource_folder / std::string(kPaddleBundleFolder);
  std::string error;
  // Resolved before the bundle folder, so the diagnostic shows which of the two could not be
  // resolved.
  auto canonical_resources = canonical_of(resource_folder, &error);
  if (!canonical_resources) return unusable("canonicalize resource_root FAILED: " + error);
  auto canonical_root = canonical_of(root, &error);
  if (!canonical_root) return unusable("canonicalize root FAILED: " + error);
  if (!inside(*canonical_root, *canonical_resources)) return unusable("root does not start with resource_root");

  std::filesystem::path bundle(*canonical_root);
  auto runner = find_bundle_file(bundle, {kPaddleRunner}, false);
  if (!runner) return unusable("find FAILED: " + candidate_list({kPaddleRunner}));
  auto interpreter = find_interpreter(bundle);
  if (!interpreter) return unusable("find FAILED: " + candidate_list({kPaddleInterpreter}));
  // Only their presence inside the bundle is checked here; the contents are not read.
  for (std::string_view required : {kPaddleManifest, kPaddleModels}) {
    if (!find_bundle_file(bundle, {required}, false)) return unusable("find FAILED: " + candidate_list({required}));
  }

  auto cache = CacheFolder::create();
  if (!cache) return unusable("tempdir FAILED: " + cache.error());
  // From here the command owns the folder: dropping the command deletes it, so it must be moved
  // into whatever outlives the worker.
  PaddleCommand command{{}, std::move(*cache)};
  // -I keeps the user's Python environment variables and site packages out of the worker, and -B
  // stops Python from writing bytecode files into the bundle.
  command.spec.argv = {interpreter->string(), "-I",           "-B", runner->string(), "--worker", "--runtime-root",
                       bundle.string(),       "--cache-root", command.cache.path().string()};
  // Files the worker creates under relative names land in the cache folder and are removed with
  // it.
  command.spec.working_folder = command.cache.path().string();
  // PaddleSession starts its stderr thread only when this pipe exists.
  command.spec.pipe_stderr = true;
  return command;
}

}  // namespace kestrova::ocr
