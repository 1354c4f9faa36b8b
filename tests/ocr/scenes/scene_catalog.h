#pragma once
// Which receipt, paper and camera make scene n. Scenes 0… are the standard set (ordinary desks,
// turns to 15°, the light of a room); scenes from kHardSetFirst on are the hard set: patterned
// cloths, curled and crumpled paper, glare, dim warm light, long and dense prints, a thumb, turns
// to 20° with tilt, faded print at low JPEG quality, at the camera's two still sizes.

#include <string>
#include <vector>

#include "camera_frame.h"
#include "receipt_content.h"

namespace kestrova::scenes {

constexpr int kHardSetFirst = 1000;
constexpr int kStandardSetCount = 40;
constexpr int kHardSetCount = 98;

struct Scene {
  ReceiptContent content;
  CameraSetup camera;
  int ink_grey = 30;
  std::vector<std::string> conditions;  // the hard set's names for what makes the scene hard
};

Scene make_scene(int n);

}  // namespace kestrova::scenes
