// kestrova-receipt-scenes <folder> [--count N] [--first K] [--frames]
// Writes receipt scenes numbered K… into the folder: "<n>.crop.jpg" (what the front end hands
// to recognition), "<n>.flat.png" (the same receipt flat and upright), with --frames the whole
// camera still "<n>.frame.jpg", and "scenes.json" with each scene's ground truth and set-up.
// Scene n is the same on every run and machine.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "camera_frame.h"
#include "receipt_render.h"

namespace {

using namespace kestrova::scenes;

struct Scene {
  ReceiptContent content;
  CameraSetup camera;
  int ink_grey = 30;
};

Scene make_scene(int n) {
  SceneRandom r(static_cast<std::uint64_t>(n) + 1);
  Scene s;
  static constexpr ReceiptKind kKinds[5] = {ReceiptKind::ElectronicProof, ReceiptKind::CashRegister,
                                            ReceiptKind::ElectronicProof, ReceiptKind::CashRegister,
                                            ReceiptKind::ShopReceipt};
  s.content = make_receipt(kKinds[n % 5], r);
  CameraSetup& c = s.camera;
  if (n % 4 == 3) c.frame_width = 1280, c.frame_height = 960;  // a smaller still: small print
  c.table = static_cast<Table>(n % 3);
  // Turns spread over 0–15° both ways.
  c.angle_degrees = (n % 2 == 0 ? 1 : -1) * ((n * 37) % 151) / 10.0;
  c.far_shrink = r.between(0, 0.08);
  c.paper_height = r.between(0.62, 0.92);
  c.light_low = r.between(0.55, 0.95);
  c.shadow = n % 2 == 0 ? r.between(0.1, 0.35) : 0;
  c.noise = r.between(2, 9);
  c.blur = (n % 7 == 2) ? 2 : (n % 3 == 1) ? 1 : 0;
  c.jpeg_quality = 60 + r.below(33);
  s.ink_grey = n % 3 == 2 ? 105 + r.below(45) : 15 + r.below(35);  // every third print faded
  return s;
}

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kestrova-receipt-scenes <folder> [--count N] [--first K] [--frames]\n";
    return 2;
  }
  std::filesystem::path folder = argv[1];
  int count = 40, first = 0;
  bool frames = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (arg == "--first" && i + 1 < argc) first = std::atoi(argv[++i]);
    else if (arg == "--frames") frames = true;
  }
  setMsgSeverity(L_SEVERITY_NONE);
  std::filesystem::create_directories(folder);
  std::ostringstream manifest;
  manifest << "[\n";
  for (int n = first; n < first + count; ++n) {
    Scene scene = make_scene(n);
    SceneRandom r(static_cast<std::uint64_t>(n) * 7919 + 13);
    PrintStyle style;
    style.ink_grey = scene.ink_grey;
    style.pixels_per_mm = scene.camera.paper_height * scene.camera.frame_height / receipt_height_mm(scene.content);
    PixPtr receipt = render_receipt(scene.content, style, r);
    CameraShot shot = photograph(receipt.get(), scene.camera, r);
    std::string name = std::to_string(n);
    write_file(folder / (name + ".crop.jpg"), shot.crop_jpeg);
    if (frames) write_file(folder / (name + ".frame.jpg"), shot.frame_jpeg);
    pixWrite((folder / (name + ".flat.png")).c_str(), receipt.get(), IFF_PNG);
    const CameraSetup& c = scene.camera;
    static constexpr const char* kTables[3] = {"wood", "cluttered", "plain"};
    manifest << "  {\"scene\": " << n << ", \"kind\": " << quoted(kind_name(scene.content.kind))
             << ", \"invoiceNumber\": " << optional_text(scene.content.invoice_number)
             << ", \"invoicePeriod\": " << optional_text(scene.content.invoice_period)
             << ", \"total\": " << quoted(scene.content.total) << ", \"frame\": [" << c.frame_width << ", "
             << c.frame_height << "], \"crop\": [" << shot.crop_x << ", " << shot.crop_y << ", " << shot.crop_width
             << ", " << shot.crop_height << "], \"corners\": [";
    for (int i = 0; i < 8; ++i) manifest << (i ? ", " : "") << static_cast<int>(shot.corners[i]);
    char setup[256];
    std::snprintf(setup, sizeof setup,
                  "], \"table\": \"%s\", \"angle\": %.1f, \"farShrink\": %.3f, \"light\": %.2f, \"shadow\": %.2f, "
                  "\"noise\": %.1f, \"blur\": %d, \"jpeg\": %d, \"ink\": %d}",
                  kTables[static_cast<int>(c.table)], c.angle_degrees, c.far_shrink, c.light_low, c.shadow, c.noise,
                  c.blur, c.jpeg_quality, scene.ink_grey);
    manifest << setup << (n + 1 < first + count ? ",\n" : "\n");
  }
  manifest << "]\n";
  write_file(folder / "scenes.json", manifest.str());
  return 0;
}
