/*
 * Runs one OCR exchange with a child process of this program's own executable. Switches on the
 * command line choose the language and the mode, and the reply is parsed as strict JSON. An error
 * reported by the worker is looked for first; only then is the reply held to the shape that a
 * probe or a recognition must have. A reply that fits neither becomes the invalid-result error.
 */
#include "ocr/windows_ocr_client.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/json_strict.h"
#include "ocr/ocr_errors.h"
#include "ocr/ocr_process.h"
#include "ocr/recognition.h"
#include "ocr/windows_ocr_worker.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::ocr {
namespace {

constexpr const char* kOwnExecutable = "/proc/self/exe";
constexpr std::size_t kMaxWorkerMessageBytes = 512;

Result<Json> read_reply(const std::string& output) {
  auto reply = parse_json_strict(output);
  if (!reply) return std::unexpected(ocr_invalid_reply());
  TRY(parse_worker_error_reply(*reply));
  return std::move(*reply);
}

}  // namespace

Result<PipedChildSpec> windows_ocr_worker_command(bool english, bool probe) {
  if (::access(kOwnExecutable, X_OK) != 0) return fail(codes::kOcrUnavailable, "無法啟動 Tesseract OCR 工作程序");
  PipedChildSpec spec;
  spec.argv = {kOwnExecutable, std::string(kWorkerSwitch)};
  if (english) spec.argv.emplace_back(kEnglishSwitch);
  if (probe) spec.argv.emplace_back(kProbeSwitch);
  // The variable is part of the spec, so it also counts when the spare compares commands; building
  // them all here keeps them equal.
  if (std::getenv("OMP_THREAD_LIMIT") == nullptr) spec.extra_env.emplace_back("OMP_THREAD_LIMIT", "1");
  return spec;
}

Status parse_worker_error_reply(const Json& reply) {
  // Success here means only that no error was reported. The caller still has to check the shape,
  // as a number or an array passes too.
  if (!reply.is_object() || !reply.contains("error")) return {};
  const Json& error = reply["error"];
  if (!error.is_object() || !error.contains("code") || !error.contains("message")) {
    return std::unexpected(ocr_invalid_reply());
  }
  const Json& code = error["code"];
  const Json& message = error["message"];
  // The codes are a closed list, so a worker cannot bring any other code into the program through
  // its reply.
  bool known_code = code.is_string() && (code == codes::kInvalidArgument || code == codes::kOcrUnavailable ||
                                         code == codes::kOcrInvalidResult);
  if (!known_code || !message.is_string() || message.get_ref<const std::string&>().size() > kMaxWorkerMessageBytes) {
    return std::unexpected(ocr_invalid_reply());
  }
  return std::unexpected(CommandError(code.get_ref<const std::string&>(), message.get_ref<const std::string&>()));
}

Result<Json> run_windows_ocr_worker(std::optional<std::string_view> image, bool english, Deadline deadline,
                                    const CancelReceiver& cancel, SpareOcrWorker* spare) {
  bool probe = !image.has_value();
  auto command = TRY(windows_ocr_worker_command(english, probe));
  // A probe starts its own process and leaves the spare for a recognition. When the spare has no
  // match, started is empty and the exchange gets just the command.
  std::optional<PipedChild> started =
      !probe && spare != nullptr ? spare->take(command, deadline, cancel) : std::nullopt;
  auto output = TRY(exchange_with_ocr_process(command, image.value_or(std::string_view()), deadline, cancel,
                                              std::move(started)));
  auto reply = TRY(read_reply(output));

  if (probe) {
    // The whole value is compared, so a ready reply with an extra member is refused, while a
    // recognition reply may carry members that are ignored.
    if (reply != Json{{"ready", true}}) return std::unexpected(ocr_invalid_reply());
    return Json{{"ready", true}};
  }
  if (!reply.is_object() || !reply.contains("text") || !reply.contains("confidence")) {
    return std::unexpected(ocr_invalid_reply());
  }
  const Json& text = (reply)["text"];
  const Json& confidence = (reply)["confidence"];
  if (!text.is_string() || !confidence.is_number()) return std::unexpected(ocr_invalid_reply());
  // The worker's values are checked again on this side, for length, UTF-8 and the 0 to 1 range.
  return build_recognition_result(text.get_ref<const std::string&>(), confidence.get<double>());
}

}  // namespace kestrova::ocr
