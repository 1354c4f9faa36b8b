#pragma once
// What one reading may spend. Every pass reads pixels, a whole page or one line alone, and is
// charged against the photo's pixels: the whole-page passes together stay within about three
// plain passes (the first always runs), leaving room for the lines a number is checked on. And
// nothing starts once the reading has run past a wall-clock stop: a legible photo reads in a few
// seconds, the job's own limit is minutes, and a reading cut short still answers with the best
// it has (a number it could not check is doubted, never passed).

#include <chrono>

namespace kestrova::platform {

class ReadingBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // Well before the recognition job's limit (180 s), well past a reading on a loaded machine.
  static constexpr Clock::duration kMostTime = std::chrono::seconds(45);
  // Whole-page passes read at most this many photos' pixels together, the end-up band included.
  static constexpr double kMostPages = 3;
  // Kept from the pages for the single lines that check a number and read rows of large print.
  static constexpr double kLineReserve = 0.25;

  ReadingBudget(double photo_pixels, Clock::time_point start, Clock::duration most_time = kMostTime)
      : photo_pixels_(photo_pixels > 0 ? photo_pixels : 1), stop_(start + most_time) {}

  bool in_time() const { return Clock::now() < stop_; }
  // Whether a further page of this growth (its pixels against the photo's) may be read.
  bool affords_page(double growth) const { return in_time() && spent_ + growth + kLineReserve <= kMostPages; }
  void spend(double growth) { spent_ += growth; }
  void spend_pixels(double pixels) { spent_ += pixels / photo_pixels_; }
  double spent() const { return spent_; }
  double photo_pixels() const { return photo_pixels_; }

 private:
  double photo_pixels_;
  Clock::time_point stop_;
  double spent_ = 0;
};

}  // namespace kestrova::platform
