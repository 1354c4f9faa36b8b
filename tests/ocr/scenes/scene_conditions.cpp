/*
 * Changes a scene's camera settings in place. Dimming scales its shake by the frame height, so the
 * frame size must be set first; fitting reads the final content, angle and paper height, so it
 * comes last.
 */
#include "scene_conditions.h"

#include <algorithm>
#include <cmath>

#include "receipt_render.h"

namespace kestrova::scenes {

void dim_light(Scene& s, SceneRandom& r) {
  CameraSetup& c = s.camera;
  c.light_level = r.between(0.3, 0.42);
  c.warmth = r.between(0.6, 1);
  c.light_low = r.between(0.7, 0.9);
  c.noise = r.between(9, 15);
  // A base of 3 at height 972 gives 1.5, rounded to 2, which is also the floor.
  c.shake = std::max(2, static_cast<int>(std::lround((3 + r.below(4)) * c.frame_height / 1944.0)));
  c.shake_degrees = r.between(0, 180);
  c.blur = 0;
  s.conditions.push_back("dim");
}

void thumb(Scene& s, SceneRandom& r) {
  s.camera.thumb_at = r.between(0.55, 0.85);
  s.camera.thumb_right = r.below(2) == 1;
  s.conditions.push_back("thumb");
}

void fit_in_frame(Scene& s) {
  CameraSetup& c = s.camera;
  double a = c.angle_degrees * M_PI / 180, rh = receipt_height_mm(s.content), rw = s.content.width_mm;
  double ca = std::abs(std::cos(a)), sa = std::abs(std::sin(a));
  // The turned paper's bounding box, in paper heights: 80x200 mm at 20° is 1.077 high, which caps
  // paper_height at 0.89.
  double wide = (rw * ca + rh * sa) / rh, high = (rw * sa + rh * ca) / rh;
  c.paper_height = std::min({c.paper_height, 0.94 * c.frame_width / (wide * c.frame_height), 0.96 / high});
  // A thumb is about 20 mm wide, wherever the paper's print puts the millimetres.
  c.thumb_radius = 10 * c.paper_height * c.frame_height / receipt_height_mm(s.content);
}

}  // namespace kestrova::scenes
