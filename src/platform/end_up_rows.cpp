#include "platform/end_up_rows.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/large_print.h"
#include "platform/number_reread.h"

namespace kestrova::platform {
namespace {

// Rows read each way: a few are enough, and a page's first rows of large print are its header.
constexpr int kRowsRead = 4;
// The surer way must be surer by this much, summed over the rows, and one row at least read as
// surely as a page's reading must be to stand as upright: print too small or faint to make out
// reads unsure both ways, one way a little less by chance.
constexpr int kClearlySurer = 20;
constexpr int kLegibleRow = 60;
// Rows clearly this far apart already settle it: the rest are not read.
constexpr int kSettled = 2 * kClearlySurer;

}  // namespace

PageEnd page_end_from_rows(tesseract::TessBaseAPI& api, ReadingBudget& budget, PIX* grey, PIX* binary) {
  if (grey == nullptr || binary == nullptr) return PageEnd::Unknown;
  int up = 0, down = 0, surest = 0;
  for (const PrintRow& row : large_print_rows(binary, kRowsRead)) {
    auto read = [&](LineEnd end) {
      return read_line_alone(api, budget, grey, row.x, row.y, row.width, row.height, row.pad, row_reading_scale(row),
                             tesseract::PSM_SINGLE_LINE, end);
    };
    std::optional<LineReading> as_it_lies = read(LineEnd::AsItLies);
    std::optional<LineReading> turned = as_it_lies ? read(LineEnd::HalfTurned) : std::nullopt;
    if (!turned) break;
    up += as_it_lies->confidence, down += turned->confidence;
    surest = std::max({surest, as_it_lies->confidence, turned->confidence});
    if (surest >= kLegibleRow && std::abs(up - down) >= kSettled) break;
  }
  api.Clear();
  if (surest < kLegibleRow || std::abs(up - down) < kClearlySurer) return PageEnd::Unknown;
  return up > down ? PageEnd::Up : PageEnd::Down;
}

}  // namespace kestrova::platform
