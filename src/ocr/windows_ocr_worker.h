#pragma once
// The platform OCR worker mode: the executable started with "--windows-ocr-worker" (and
// "--english", "--probe") reads one image on standard input and writes exactly one JSON
// reply on standard output.

#include <optional>
#include <string>
#include <string_view>

#include "ocr/platform_ocr_engine.h"

namespace kestrova::ocr {

inline constexpr std::string_view kWorkerSwitch = "--windows-ocr-worker";
inline constexpr std::string_view kEnglishSwitch = "--english";
inline constexpr std::string_view kProbeSwitch = "--probe";

// Serves one request when the command line asks for the worker mode and gives the exit code
// (0 after a reply, 1 when the reply could not be written); none otherwise.
std::optional<int> windows_ocr_worker_main(int argc, char** argv, PlatformOcrEngine& engine);

// The reply text of one request (success value or {"error": ...}), without a line ending.
std::string windows_ocr_worker_reply(std::string_view input, bool english, bool probe,
                                     PlatformOcrEngine& engine);

// Keeps printable ASCII, tab, line feed, carriage return and space.
std::string keep_printable_ascii(std::string_view text);

// Removes Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kestrova::ocr
