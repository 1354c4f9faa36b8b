#pragma once
// Puts a printed receipt in a camera picture: a table under it, turned and seen a little from
// the side, with uneven or dim light, a thumb holding it, sensor noise, blur and JPEG
// compression; then crops the picture as the front end does (the upright bounding rectangle of
// the paper's corners). The same scene can be filmed: the paper slid in and laid down.

#include <array>
#include <string>

#include "paper_surface.h"
#include "pix_handle.h"
#include "scene_random.h"
#include "table_surface.h"

namespace kestrova::scenes {

struct CameraSetup {
  int frame_width = 2592;
  int frame_height = 1944;
  Table table = Table::Wood;
  double angle_degrees = 0;    // turn of the paper, clockwise positive
  double far_shrink = 0;       // the top edge this much narrower than the bottom (perspective)
  double paper_height = 0.85;  // of the frame's height
  double light_low = 0.7;      // darkest corner's gain
  double shadow = 0;           // depth of a soft shadow across the paper
  double noise = 4;            // amplitude per channel
  int blur = 0;                // box blur half width in pixels
  int jpeg_quality = 85;
  // What the standard scenes never have; the defaults leave a scene as it was.
  PaperShape paper;
  double light_level = 1;      // the room's light (dim below 1)
  double warmth = 0;           // 0 daylight … 1 a warm bulb
  int shake = 0;               // motion blur length, pixels
  double shake_degrees = 0;
  double thumb_at = 0;         // a thumb on the paper's side edge this far down it (0: none)
  bool thumb_right = false;
  double thumb_radius = 0;     // pixels of the frame
  // What neither set above has; the defaults leave a scene as it was.
  bool coloured_print = false;                 // the print has colour of its own (a red stamp)
  std::array<double, 3> paper_colour{242, 238, 228};  // a little warm under a room light
  std::array<double, 3> cast{1, 1, 1};         // the camera's white balance gone astray
  double detail = 1;                           // a soft webcam keeps this share of the frame's detail
  // How far the front end's crop lies outside each side of the paper's bounds (left, top, right,
  // bottom; frame pixels): the detector's corners are a few pixels off, a cut is negative.
  std::array<double, 4> crop_margin{};
};

using Corners = std::array<double, 8>;  // TL, TR, BR, BL (x, y)

struct CameraShot {
  std::string frame_jpeg;
  std::string crop_jpeg;
  Corners corners{};  // paper corners in the frame
  int crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
};

// One scene before the camera: the table painted, the paper's place, surface and light drawn.
// frame() composes a picture with the paper moved by (dx, dy) and fresh sensor noise.
class CameraScene {
 public:
  CameraScene(PIX* receipt, const CameraSetup& setup, SceneRandom& random);

  const Corners& corners() const { return corners_; }
  PixPtr frame(double dx, double dy, SceneRandom& noise) const;

 private:
  struct Light {
    double lx, ly, sx, slope, width;
  };
  PIX* receipt_;
  CameraSetup setup_;
  PixPtr table_;
  Corners corners_{};
  PaperSurface surface_;
  Light light_{};
};

CameraShot photograph(PIX* receipt, const CameraSetup& setup, SceneRandom& random);

std::string jpeg_of(PIX* pix, int quality);

}  // namespace kestrova::scenes
