#pragma once
// Puts a printed receipt in a camera picture: a table under it, turned and seen a little from
// the side, with uneven light, sensor noise, blur and JPEG compression; then crops the picture
// as the front end does (the upright bounding rectangle of the paper's corners).

#include <array>
#include <string>

#include "pix_handle.h"
#include "scene_random.h"

namespace kestrova::scenes {

enum class Table { Wood, Cluttered, Plain };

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
};

struct CameraShot {
  std::string frame_jpeg;
  std::string crop_jpeg;
  std::array<double, 8> corners{};  // paper corners in the frame: TL, TR, BR, BL (x, y)
  int crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
};

CameraShot photograph(PIX* receipt, const CameraSetup& setup, SceneRandom& random);

}  // namespace kestrova::scenes
