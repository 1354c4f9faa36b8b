#pragma once
// Secrets leave memory zeroed: over the whole capacity of their buffer, not only its length.

#include <string.h>

#include <string>

namespace kestrova {

// Zeroes the text over its whole capacity, then releases it.
inline void wipe_text(std::string& text) {
  explicit_bzero(text.data(), text.capacity());
  std::string().swap(text);
}

// A secret text between where it is read and where it is used up; wiped when it goes.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText() { wipe_text(text_); }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {}
  SecretText& operator=(SecretText&&) = delete;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string& text() { return text_; }
  // Hands the text on; the new owner wipes it.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace kestrova
