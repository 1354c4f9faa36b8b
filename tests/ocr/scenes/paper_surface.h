#pragma once
// The paper as it lies: flat, curled along its length (the ends lifted, the print foreshortened
// towards them), bowed across its width (the long edges or the middle lifted towards the camera,
// which sees the print there larger, so lines away from the middle bow) or crumpled (crease lines with facets of their own shade), and a specular glare
// on it. Maps a point of the paper's flat outline seen by the camera to the print under it.

#include <cmath>
#include <vector>

#include "scene_random.h"

namespace kestrova::scenes {

struct PaperShape {
  double curl_degrees = 0;  // half the arc the paper's length bends through
  // How much larger the lifted part of a paper bowed across its width is seen: positive with the
  // long edges lifted (a trough), negative with the middle lifted (a hump).
  double bow = 0;
  int creases = 0;
  double glare = 0;  // peak of the highlight (0 none … 1 white)
  double glare_u = 0.5, glare_v = 0.5;  // its centre, fractions of the paper's width and length
  double glare_size = 0.12;             // its half length, a fraction of the paper's length
};

struct PaperSample {
  double u, v;   // in the print, pixels
  double shade;  // light falling on the surface there
  double glare;  // 0 … 1 towards white
};

class PaperSurface {
 public:
  PaperSurface(const PaperShape& shape, double width, double height, SceneRandom& random);

  bool flat() const { return flat_; }
  // How far past its flat outline the paper may be seen, a fraction of its size: a lifted part is
  // seen larger, so a bowed paper's outline bows too.
  double overhang() const { return std::abs(shape_.bow) / 2; }
  PaperSample at(double u, double v) const;

 private:
  struct Crease {
    double px, py, nx, ny;  // a point on the line and its unit normal
    double facet;           // shade step across it
    double shift;           // the print's shift across it, pixels
  };
  PaperShape shape_;
  double width_, height_;
  bool flat_;
  double glare_angle_ = 0;
  std::vector<Crease> creases_;
};

}  // namespace kestrova::scenes
