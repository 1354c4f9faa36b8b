// Finding the paper's outline on small synthetic fixtures: the corners come from the lines of the
// paper's edges, so a shadow that cut a corner off the mask or a strip of cloth joined to one
// edge does not move them; and a light cloth as bright as the paper but of another tint is told
// from it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "platform/paper_quad.h"
#include "platform/receipt_page.h"

namespace kestrova::platform {
namespace {

using Corners = std::array<std::array<double, 2>, 4>;  // top left, top right, bottom right, bottom left

// A rectangle of w×h turned by `degrees` about the centre of a frame of the given size.
Corners turned_rectangle(double frame_w, double frame_h, double w, double h, double degrees) {
  double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  Corners corners{};
  const double local[4][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
  for (int i = 0; i < 4; ++i) {
    corners[i] = {frame_w / 2 + local[i][0] * c - local[i][1] * s, frame_h / 2 + local[i][0] * s + local[i][1] * c};
  }
  return corners;
}

bool inside(const Corners& q, double x, double y) {
  for (int i = 0; i < 4; ++i) {
    auto a = q[i], b = q[(i + 1) % 4];
    if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) < 0) return false;
  }
  return true;
}

// The widest gap between a found corner and the true one, as a share of the paper's shorter side.
// The found quadrilateral is widened by a few percent for curled edges, so the true corners are
// first widened the same way about their centre.
double worst_corner_error(const PaperQuad& found, const Corners& truth, double shorter_side) {
  double cx = 0, cy = 0;
  for (const auto& corner : truth) cx += corner[0] / 4, cy += corner[1] / 4;
  double worst = 0;
  for (int i = 0; i < 4; ++i) {
    double tx = cx + (truth[i][0] - cx) * 1.025, ty = cy + (truth[i][1] - cy) * 1.025;
    worst = std::max(worst, std::hypot(found.corners[2 * i] - tx, found.corners[2 * i + 1] - ty));
  }
  return worst / shorter_side;
}

TEST(PaperOutline, CornersComeFromTheEdgesNotFromWhatChangedTheOutline) {
  constexpr int kW = 400, kH = 300;
  const Corners paper = turned_rectangle(kW, kH, 330, 210, 11);
  struct Case {
    const char* name;
    std::function<bool(int, int)> set;  // the mask besides the paper, or a part cut from it
  };
  const Case cases[] = {
      {"the whole paper", [&](int x, int y) { return inside(paper, x + 0.5, y + 0.5); }},
      // A shadow darker than the table cut a square out of the bottom right corner.
      {"a corner cut off", [&](int x, int y) {
         return inside(paper, x + 0.5, y + 0.5) && !(x > paper[2][0] - 70 && y > paper[2][1] - 60);
       }},
      // A light stripe of the cloth joined to the left edge, out to the crop's border.
      {"a cloth stripe joined to an edge", [&](int x, int y) {
         return inside(paper, x + 0.5, y + 0.5) || (y >= 150 && y < 165 && x < 60);
       }},
  };
  for (const auto& c : cases) {
    PixPtr mask(pixCreate(kW, kH, 1));
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (c.set(x, y)) pixSetPixel(mask.get(), x, y, 1);
      }
    }
    auto found = find_paper_quad(mask.get(), 2, 2, 2 * kW, 2 * kH);
    ASSERT_TRUE(found) << c.name;
    Corners in_photo = paper;
    for (auto& corner : in_photo) corner = {corner[0] * 2, corner[1] * 2};
    EXPECT_LT(worst_corner_error(*found, in_photo, 2 * 210), 0.03) << c.name;
  }
}

TEST(PaperOutline, ALightClothOfAnotherTintIsNotTakenForPaper) {
  constexpr int kW = 800, kH = 600;
  const Corners paper = turned_rectangle(kW, kH, 640, 420, -9);
  struct Case {
    const char* name;
    l_int32 r, g, b;  // the cloth, its darkest channel as light as the paper's
  };
  const Case cases[] = {
      {"pale green", 226, 250, 236},
      {"cream", 250, 242, 226},
  };
  for (const auto& c : cases) {
    PixPtr photo(pixCreate(kW, kH, 32));
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        l_uint32 pixel = 0;
        if (!inside(paper, x + 0.5, y + 0.5)) {
          composeRGBPixel(c.r, c.g, c.b, &pixel);
        } else {
          // Near-white paper with lines of print.
          bool print = y % 40 < 6 && x % 50 < 35;
          composeRGBPixel(print ? 30 : 230, print ? 30 : 229, print ? 30 : 226, &pixel);
        }
        pixSetPixel(photo.get(), x, y, pixel);
      }
    }
    auto found = locate_paper(photo.get());
    ASSERT_TRUE(found) << c.name;
    EXPECT_LT(worst_corner_error(*found, paper, 420), 0.04) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::platform
