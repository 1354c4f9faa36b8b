/*
 * Serves one OCR request as a child process: it reads an image from standard input, has the engine
 * recognise it, cleans the text and writes one JSON reply. The main function first moves standard
 * output aside, then starts the engine and only then reads the image. Errors from input, engine or
 * result checks all become JSON replies, so the exit code tells only whether a reply was written.
 * The text helpers need well-formed UTF-8, so repair of the engine's text comes before them.
 */
#include "ocr/windows_ocr_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/text.h"
#include "fs/unique_fd.h"
#include "fs/write_all.h"
#include "ocr/ocr_errors.h"
#include "ocr/recognition.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::ocr {
namespace {

constexpr double kFixedConfidence = 0.8;

bool has_switch(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && name == argv[i]) return true;
  }
  return false;
}

// Reads standard input to its end, stopping one byte past the limit.
Result<std::string> read_input() {
  std::string data;
  char buffer[65536];
  // Reading goes on at exactly the limit, because only a further read tells a full-size image from
  // one that is too large. The excess held is at most one buffer.
  while (data.size() <= kMaxImageBytes) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(codes::kOcrUnavailable, "Tesseract OCR 輸入失敗");
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (data.empty() || data.size() > kMaxImageBytes) return std::unexpected(ocr_invalid_reply());
  return data;
}

// UTF-16 code units of well-formed UTF-8: two for a four-byte sequence, one otherwise.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes add nothing and a lead byte adds one; a lead of 0xF0 or more adds a
    // second for the surrogate pair. The letter a followed by a four-byte emoji gives 1 + 2 = 3.
    if ((c & 0xC0) != 0x80) units += 1;
    if (c >= 0xF0) units += 1;
  }
  return units;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The code point that starts at `at` in well-formed UTF-8, and its length.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  // No bounds are checked: a sequence cut short would read past the view. The bytes E3 80 80 give
  // 3 << 12 = 0x3000, length 3.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = byte(at);
  if (c < 0x80) return {c, 1};
  if (c < 0xE0) return {((c & 0x1Fu) << 6) | (byte(at + 1) & 0x3Fu), 2};
  if (c < 0xF0) return {((c & 0x0Fu) << 12) | ((byte(at + 1) & 0x3Fu) << 6) | (byte(at + 2) & 0x3Fu), 3};
  return {((c & 0x07u) << 18) | ((byte(at + 1) & 0x3Fu) << 12) | ((byte(at + 2) & 0x3Fu) << 6) |
              (byte(at + 3) & 0x3Fu),
          4};
}

Result<Json> recognise_input(std::string_view input, bool english, PlatformOcrEngine& engine) {
  auto text = TRY(engine.recognise(input, english));
  std::string utf8 = replace_invalid_utf8(text);
  // This limit counts UTF-16 units before any filtering; the byte limit follows in
  // build_recognition_result. A text of 400,000 three-byte characters passes here, but its
  // 1,200,000 bytes fail there unless the English filter removes them.
  if (utf16_units(utf8) > kMaxResultBytes) return std::unexpected(ocr_invalid_reply());
  if (english) utf8 = keep_printable_ascii(utf8);
  std::string_view trimmed = trim_unicode_space(utf8);
  // An image without text is a success with confidence 0, not an error.
  return build_recognition_result(trimmed, trimmed.empty() ? 0.0 : kFixedConfidence);
}

Json error_reply(const CommandError& error) {
  Json reply = Json::object();
  reply["error"] = error.to_json();
  return reply;
}

}  // namespace

std::string keep_printable_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // Every byte of a multi-byte character is 0x80 or more, so such a character goes as a whole
    // and the output stays valid UTF-8.
    if ((b >= 0x21 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r' || b == ' ') out.push_back(c);
  }
  return out;
}

// Returns a view into the caller's text, which must outlive it. From the end, each step goes back
// over continuation bytes to a lead byte before decoding. For E3 80 80 41 20, begin moves to 3 and
// end to 4, leaving the A.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, length] = decode_at(text, begin);
    if (!is_unicode_space(cp)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [cp, length] = decode_at(text, start);
    if (!is_unicode_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string windows_ocr_worker_reply(std::string_view input, bool english, bool probe,
                                     PlatformOcrEngine& engine) {
  if (probe) {
    if (auto ready = engine.check_ready(english); !ready) return error_reply(ready.error()).dump();
    return R"({"ready":true})";
  }
  auto result = recognise_input(input, english, engine);
  return result ? result->dump() : error_reply(result.error()).dump();
}

std::optional<int> windows_ocr_worker_main(int argc, char** argv, PlatformOcrEngine& engine) {
  // Without the worker switch nothing has been changed yet, so the program can go on with its
  // normal start.
  if (!has_switch(argc, argv, kWorkerSwitch)) return std::nullopt;
  // A parent that went away turns the reply's write into an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // Only the reply reaches standard output: whatever the libraries print goes to /dev/null.
  fs::UniqueFd reply_out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  fs::UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // The copy of standard output has to exist before dup2 replaces descriptor 1, or the reply would
  // go to /dev/null too. A failure here ends the worker with no reply at all.
  if (!reply_out || !null_out || ::dup2(null_out.get(), STDOUT_FILENO) < 0) return 1;

  bool english = has_switch(argc, argv, kEnglishSwitch);
  bool probe = has_switch(argc, argv, kProbeSwitch);
  std::string reply;
  // A probe never reads standard input, so it needs no image and no end of input.
  if (probe) {
    reply = windows_ocr_worker_reply({}, english, true, engine);
  } else {
    // The engine loads while the image comes: a worker started ahead of its job waits for the
    // image with its engine ready.
    engine.start(english);
    if (auto input = read_input(); !input) {
      reply = error_reply(input.error()).dump();
    } else {
      reply = windows_ocr_worker_reply(*input, english, false, engine);
      // Swapping with an empty string gives the image's memory back before the write; clear()
      // could keep up to 64 MiB allocated.
      std::string().swap(*input);
    }
  }
  return fs::write_all(reply_out.get(), reply) ? 0 : 1;
}

}  // namespace kestrova::ocr
