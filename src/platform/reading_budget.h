#pragma once
// What one reading may spend. Every pass reads pixels, a whole page or one line alone, and is
// charged against the photo's pixels: the whole-page passes together stay within about three
// plain passes (the first always runs), the page read half a turn round to tell which end is up
// within two more (it is read only when the first reading was too unsure to be of upright print,
// and then one of the two readings is a pass lost), and the single lines a number is checked on
// and rows of large print are read within an allowance of their own (a line costs less a pixel
// than a page: no layout analysis, mostly white); the rows read both ways to tell which end is up
// have one apart, so that they never leave a number unchecked. Nothing starts once the reading
// has run past a wall-clock stop, and a page's pass still running then is cut there: a legible
// photo reads in a few seconds, the job's own limit is minutes, and a reading cut short still
// answers with the best it has (a number it could not check is doubted, never passed).

#include <chrono>

namespace kestrova::platform {

class ReadingBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // Well before the recognition job's limit (180 s), well past a reading on a loaded machine.
  static constexpr Clock::duration kMostTime = std::chrono::seconds(45);
  // Whole-page passes read at most this many photos' pixels together, the end-up band included.
  static constexpr double kMostPages = 3;
  // Single lines read at most this many photos' pixels together.
  static constexpr double kMostLines = 3;
  // The page read the other end up, to tell which end is, at most this many photos' pixels.
  static constexpr double kMostEndUp = 2;

  ReadingBudget(double photo_pixels, Clock::time_point start, Clock::duration most_time = kMostTime)
      : photo_pixels_(photo_pixels > 0 ? photo_pixels : 1), stop_(start + most_time) {}

  bool in_time() const { return Clock::now() < stop_; }
  Clock::time_point stop() const { return stop_; }
  // Whether a further page of this growth (its pixels against the photo's) may be read.
  bool affords_page(double growth) const { return in_time() && pages_ + growth <= kMostPages; }
  void spend_page(double growth) { pages_ += growth; }
  // The growth a further page may still have.
  double pages_left() const { return kMostPages - pages_; }
  bool affords_end_up(double growth) const { return in_time() && end_up_ + growth <= kMostEndUp; }
  void spend_end_up(double growth) { end_up_ += growth; }
  double end_up_left() const { return kMostEndUp - end_up_; }
  // Whether a line of this many pixels may be read; a line read is charged.
  bool affords_line(double pixels) const { return in_time() && lines_ + pixels / photo_pixels_ <= kMostLines; }
  void spend_line(double pixels) { lines_ += pixels / photo_pixels_; }
  // The same wall-clock stop, nothing spent: an allowance of its own.
  ReadingBudget apart() const {
    ReadingBudget other(*this);
    other.pages_ = other.lines_ = other.end_up_ = 0;
    return other;
  }
  double pages() const { return pages_; }
  double lines() const { return lines_; }
  double end_up() const { return end_up_; }
  double photo_pixels() const { return photo_pixels_; }

 private:
  double photo_pixels_;
  Clock::time_point stop_;
  double pages_ = 0, lines_ = 0, end_up_ = 0;
};

}  // namespace kestrova::platform
