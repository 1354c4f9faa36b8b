#include "platform/page_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kestrova::platform {
namespace {

struct Glyph {
  double x = 0, y = 0;  // centre
  double size = 0;      // the longer side
};

// The pieces of print shaped like a glyph whichever way the page lies: the test is the same for
// a piece and for the piece turned a quarter, so the page's two readings of the axis agree. None
// on anything but a 1 bpp page.
std::vector<Glyph> glyphs_of(PIX* binary) {
  std::vector<Glyph> glyphs;
  if (binary == nullptr || pixGetDepth(binary) != 1) return glyphs;
  BOXA* boxes = pixConnCompBB(binary, 8);
  if (boxes == nullptr) return glyphs;
  int limit = std::min(pixGetWidth(binary), pixGetHeight(binary)) / 4;
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x, y, w, h;
    boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
    int shorter = std::min(w, h), longer = std::max(w, h);
    if (shorter < 4 || longer > limit || longer > 4 * shorter) continue;
    glyphs.push_back({x + w / 2.0, y + h / 2.0, static_cast<double>(longer)});
  }
  boxaDestroy(&boxes);
  return glyphs;
}

// From each glyph to its nearest neighbour of about its size (a line's neighbour, not a code's
// module), within a few glyph sizes (farther is another line or block, whichever way lines run).
// A glyph whose nearest neighbour is nearer than most of its size casts no link: that neighbour
// is a piece of the same Chinese glyph (a radical beside or above the rest), which points
// whichever way the glyph is built.
constexpr double kLeastLinkShare = 0.6;
// Nearest neighbours across and down within this ratio of distances are as near as each other.
constexpr double kEvenNeighbours = 1.15;

struct Link {
  double dx, dy;
};

// Whether a glyph whose nearest neighbours across and down are as near as each other casts its
// link: it does to tell the axis (small print set as densely down as across), not to tell print
// in lines from a cloth's squares in a grid.
enum class EvenNeighbours { Link, Skip };

std::vector<Link> neighbour_links(const std::vector<Glyph>& glyphs, EvenNeighbours even_neighbours) {
  std::vector<Link> links;
  std::vector<double> sizes;
  sizes.reserve(glyphs.size());
  for (const Glyph& g : glyphs) sizes.push_back(g.size);
  auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
  std::nth_element(sizes.begin(), middle, sizes.end());
  double cell = 2.5 * *middle;

  std::unordered_map<std::int64_t, std::vector<std::size_t>> grid;
  auto key = [](std::int64_t cx, std::int64_t cy) { return (cx << 32) ^ (cy & 0xffffffff); };
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    grid[key(static_cast<std::int64_t>(glyphs[i].x / cell), static_cast<std::int64_t>(glyphs[i].y / cell))].push_back(i);
  }
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph& g = glyphs[i];
    auto cx = static_cast<std::int64_t>(g.x / cell), cy = static_cast<std::int64_t>(g.y / cell);
    double best = cell * cell, best_across = best, best_down = best;
    Link link{0, 0};
    for (std::int64_t ny = cy - 1; ny <= cy + 1; ++ny) {
      for (std::int64_t nx = cx - 1; nx <= cx + 1; ++nx) {
        auto found = grid.find(key(nx, ny));
        if (found == grid.end()) continue;
        for (std::size_t j : found->second) {
          const Glyph& o = glyphs[j];
          if (j == i || o.size > 2 * g.size || 2 * o.size < g.size) continue;
          double dx = o.x - g.x, dy = o.y - g.y, d = dx * dx + dy * dy;
          if (d < best) best = d, link = {dx, dy};
          if (std::abs(dx) > std::abs(dy)) best_across = std::min(best_across, d);
          else best_down = std::min(best_down, d);
        }
      }
    }
    double least = kLeastLinkShare * g.size;
    // A neighbour as near across as down (squares of a cloth in a grid) says nothing of lines.
    bool even = even_neighbours == EvenNeighbours::Skip &&
                std::max(best_across, best_down) < kEvenNeighbours * kEvenNeighbours * std::min(best_across, best_down);
    if (best < cell * cell && best >= least * least && !even) links.push_back(link);
  }
  return links;
}

// Fewer pieces than a few lines' worth tell nothing (a blank or black page).
constexpr std::size_t kLeastGlyphs = 24;
constexpr double kClearDirection = 1.5;  // |along| over |across| for a neighbour to vote

LineAxis axis_of(const std::vector<Glyph>& glyphs, EvenNeighbours even_neighbours) {
  constexpr int kLeastVotes = 12;
  constexpr double kClearMajority = 1.5;

  if (glyphs.size() < kLeastGlyphs) return LineAxis::Unknown;
  int across = 0, down = 0;
  for (const Link& link : neighbour_links(glyphs, even_neighbours)) {
    if (std::abs(link.dx) > kClearDirection * std::abs(link.dy)) ++across;
    else if (std::abs(link.dy) > kClearDirection * std::abs(link.dx)) ++down;
  }
  if (down >= kLeastVotes && down > kClearMajority * across) return LineAxis::Down;
  if (across >= kLeastVotes && across > kClearMajority * down) return LineAxis::Across;
  return LineAxis::Unknown;
}

}  // namespace

LineAxis line_axis(PIX* binary) { return axis_of(glyphs_of(binary), EvenNeighbours::Link); }

bool stands_in_lines(PIX* binary, PiecesOf pieces) {
  std::vector<Glyph> glyphs = glyphs_of(binary);
  if (axis_of(glyphs, EvenNeighbours::Skip) != LineAxis::Unknown) return true;
  return pieces == PiecesOf::PaperOnly && axis_of(glyphs, EvenNeighbours::Link) != LineAxis::Unknown;
}

int glyph_pieces(PIX* binary) { return static_cast<int>(glyphs_of(binary).size()); }

std::optional<LineSlant> measure_line_slant(PIX* binary) {
  constexpr std::size_t kLeastLinks = 16;
  constexpr double kNear = 6;  // degrees from the median that count as agreeing
  std::vector<Glyph> glyphs = glyphs_of(binary);
  if (glyphs.size() < kLeastGlyphs) return std::nullopt;
  std::vector<double> angles;
  for (const Link& link : neighbour_links(glyphs, EvenNeighbours::Link)) {
    if (std::abs(link.dx) <= kClearDirection * std::abs(link.dy)) continue;
    // The link's direction along the line, pointing right whichever glyph it came from.
    double dx = link.dx < 0 ? -link.dx : link.dx, dy = link.dx < 0 ? -link.dy : link.dy;
    angles.push_back(std::atan2(dy, dx) * 180 / M_PI);
  }
  if (angles.size() < kLeastLinks) return std::nullopt;
  auto middle = angles.begin() + static_cast<std::ptrdiff_t>(angles.size() / 2);
  std::nth_element(angles.begin(), middle, angles.end());
  double median = *middle;
  // The mean of the agreeing links: finer than the median of glyph centres of mixed heights.
  double sum = 0;
  std::size_t agreeing = 0;
  for (double a : angles)
    if (std::abs(a - median) <= kNear) sum += a, ++agreeing;
  return LineSlant{-sum / static_cast<double>(agreeing), static_cast<double>(agreeing) / static_cast<double>(angles.size())};
}

std::optional<double> line_slant(PIX* binary) {
  std::optional<LineSlant> slant = measure_line_slant(binary);
  if (!slant || slant->agreeing_share < kLinesAgree) return std::nullopt;
  return slant->degrees;
}

PixPtr turn_quarters(PIX* page, int quarters) {
  quarters = ((quarters % 4) + 4) % 4;
  if (quarters == 0) return PixPtr(pixClone(page));
  return PixPtr(pixRotateOrth(page, quarters));
}

}  // namespace kestrova::platform
