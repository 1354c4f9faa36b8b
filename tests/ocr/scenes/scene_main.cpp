// kestrova-receipt-scenes <folder> [--set standard|hard|varied|small-paper|cast-trouble|forms|far-pages|warm-plain|bowed|rough] [--count N] [--first K] [--frames] [--film]
// Writes receipt scenes numbered K… into the folder: "<n>.crop.jpg" (what the front end hands
// to recognition), "<n>.flat.png" (the same receipt flat and upright), with --frames the whole
// camera still "<n>.frame.jpg", and "scenes.json" with each scene's ground truth and set-up.
// Scene n is the same on every run and machine. The standard set is scenes 0–39, the hard set
// 1000–1097, the varied set 2000–2063, its small-paper block 2064–2079, its cast-trouble
// block 2080–2111, its forms block 2200–2247, its far-pages block 2248–2279 and its
// warm-plain block 2300–2331, the bowed block 2400–2439 and the rough block 2500–2539 (--set chooses the first scene and the count; --first and
// --count override them).
// --film (one scene, with --frames implied) also writes to standard output the raw RGBx frames
// (kFilmFrames of them, 15 a second, the frame's size) of the paper slid in from below the
// frame and laid down where the still shows it; a test video goes on from "<n>.frame.jpg".

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "receipt_render.h"
#include "scene_catalog.h"

namespace {

using namespace kestrova::scenes;

constexpr const char* kUsage =
    "usage: kestrova-receipt-scenes <folder> [--set standard|hard|varied|small-paper|cast-trouble|forms|far-pages|warm-plain|bowed|rough] [--count N] [--first K] [--frames] [--film]\n";

// An empty table for 0.4 s, then 1.6 s of the paper sliding in and slowing to a stop.
constexpr int kEmptyFrames = 6;
constexpr int kFilmFrames = 30;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}
std::string optional_text(const std::optional<std::string>& v) { return v ? quoted(*v) : "null"; }

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

struct Options {
  std::filesystem::path folder;
  int first = 0, count = kStandardSetCount;
  bool frames = false;
  bool film = false;
};

std::optional<int> whole_number(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 1'000'000) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<Options> parse(int argc, char** argv) {
  // An option where the folder goes ("--help") asks for the usage; it is never a folder to fill.
  if (argc < 2 || argv[1][0] == '-') return std::nullopt;
  Options o;
  o.folder = argv[1];
  std::optional<int> first, count;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--frames") {
      o.frames = true;
    } else if (arg == "--film") {
      o.film = o.frames = true;
    } else if (arg == "--set" && has_value) {
      std::string set = argv[++i];
      if (set == "hard") o.first = kHardSetFirst, o.count = kHardSetCount;
      else if (set == "standard") o.first = 0, o.count = kStandardSetCount;
      else if (set == "varied") o.first = kVariedSetFirst, o.count = kVariedSetCount;
      else if (set == "small-paper") o.first = kSmallPaperFirst, o.count = kSmallPaperCount;
      else if (set == "forms") o.first = kFormsFirst, o.count = kFormsCount;
      else if (set == "far-pages") o.first = kFarPagesFirst, o.count = kFarPagesCount;
      else if (set == "cast-trouble") o.first = kCastTroubleFirst, o.count = kCastTroubleCount;
      else if (set == "warm-plain") o.first = kWarmPlainFirst, o.count = kWarmPlainCount;
      else if (set == "bowed") o.first = kBowedFirst, o.count = kBowedCount;
      else if (set == "rough") o.first = kRoughFirst, o.count = kRoughCount;
      else return std::nullopt;
    } else if ((arg == "--count" || arg == "--first") && has_value) {
      auto value = whole_number(argv[++i]);
      if (!value) return std::nullopt;
      (arg == "--count" ? count : first) = *value;
    } else {
      return std::nullopt;
    }
  }
  if (first) o.first = *first;
  if (count) o.count = *count;
  if (o.film && o.count != 1) return std::nullopt;
  return o;
}

std::string manifest_entry(int n, const Scene& scene, const CameraShot& shot) {
  const CameraSetup& c = scene.camera;
  std::ostringstream out;
  out << "  {\"scene\": " << n << ", \"set\": " << quoted(set_name(n))
      << ", \"kind\": " << quoted(kind_name(scene.content.kind))
      << ", \"invoiceNumber\": " << optional_text(scene.content.invoice_number)
      << ", \"invoicePeriod\": " << optional_text(scene.content.invoice_period)
      << ", \"total\": " << quoted(scene.content.total)
      << ", \"category\": " << quoted(expected_category(scene.content.kind)) << ", \"conditions\": [";
  for (std::size_t i = 0; i < scene.conditions.size(); ++i) out << (i ? ", " : "") << quoted(scene.conditions[i]);
  out << "], \"frame\": [" << c.frame_width << ", " << c.frame_height << "], \"crop\": [" << shot.crop_x << ", "
      << shot.crop_y << ", " << shot.crop_width << ", " << shot.crop_height << "], \"corners\": [";
  for (int i = 0; i < 8; ++i) out << (i ? ", " : "") << static_cast<int>(shot.corners[i]);
  char setup[512];
  std::snprintf(setup, sizeof setup,
                "], \"table\": \"%s\", \"angle\": %.1f, \"farShrink\": %.3f, \"light\": %.2f, \"shadow\": %.2f, "
                "\"noise\": %.1f, \"blur\": %d, \"jpeg\": %d, \"ink\": %d, \"curl\": %.1f, \"creases\": %d, "
                "\"glare\": %.2f, \"lightLevel\": %.2f, \"warmth\": %.2f, \"shake\": %d, \"thumb\": %s, \"lines\": %zu}",
                table_name(c.table), c.angle_degrees, c.far_shrink, c.light_low, c.shadow, c.noise, c.blur,
                c.jpeg_quality, scene.ink_grey, c.paper.curl_degrees, c.paper.creases, c.paper.glare, c.light_level,
                c.warmth, c.shake, c.thumb_at > 0 ? "true" : "false", scene.content.lines.size());
  out << setup;
  return out.str();
}

// The frames before the still: the same table, light and paper (drawn from the same random
// sequence as the still), the paper further down the frame, fresh sensor noise in each.
void film(PIX* receipt, const CameraSetup& setup, SceneRandom r, int n) {
  SceneRandom noise(static_cast<std::uint64_t>(n) * 31 + 5);
  CameraScene scene(receipt, setup, r);
  for (int i = 0; i < kFilmFrames; ++i) {
    double t = i < kEmptyFrames ? 0 : double(i - kEmptyFrames + 1) / (kFilmFrames - kEmptyFrames);
    double rest = 1 - t;
    double dy = i < kEmptyFrames ? 2.0 * setup.frame_height : rest * rest * rest * setup.frame_height;
    PixPtr frame = scene.frame(0, dy, noise);
    for (int y = 0; y < setup.frame_height; ++y) {
      const l_uint32* line = pixGetData(frame.get()) + static_cast<std::ptrdiff_t>(y) * pixGetWpl(frame.get());
      std::string row(static_cast<std::size_t>(setup.frame_width) * 4, '\0');
      for (int x = 0; x < setup.frame_width; ++x) {
        row[4 * x] = static_cast<char>(line[x] >> 24);
        row[4 * x + 1] = static_cast<char>((line[x] >> 16) & 255);
        row[4 * x + 2] = static_cast<char>((line[x] >> 8) & 255);
      }
      std::cout.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
  }
  std::cout.flush();
  if (!std::cout) throw std::runtime_error("cannot write the film");
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  const Options& o = *options;
  setMsgSeverity(L_SEVERITY_NONE);
  std::filesystem::create_directories(o.folder);
  std::ostringstream manifest;
  manifest << "[\n";
  for (int n = o.first; n < o.first + o.count; ++n) {
    Scene scene = make_scene(n);
    SceneRandom r(static_cast<std::uint64_t>(n) * 7919 + 13);
    PrintStyle style;
    style.ink_grey = scene.ink_grey;
    style.font = scene.font;
    style.stamp_at = scene.stamp_at;
    style.pixels_per_mm = scene.camera.paper_height * scene.camera.frame_height / receipt_height_mm(scene.content);
    PixPtr receipt = render_receipt(scene.content, style, r);
    SceneRandom before_camera = r;
    CameraShot shot = photograph(receipt.get(), scene.camera, r);
    if (o.film) film(receipt.get(), scene.camera, before_camera, n);
    std::string name = std::to_string(n);
    write_file(o.folder / (name + ".crop.jpg"), shot.crop_jpeg);
    if (o.frames) write_file(o.folder / (name + ".frame.jpg"), shot.frame_jpeg);
    pixWrite((o.folder / (name + ".flat.png")).c_str(), receipt.get(), IFF_PNG);
    manifest << manifest_entry(n, scene, shot) << (n + 1 < o.first + o.count ? ",\n" : "\n");
  }
  manifest << "]\n";
  write_file(o.folder / "scenes.json", manifest.str());
  return 0;
}
