#include "upload/secret_buffer.h"

#include <string.h>

#include <utility>

namespace kestrova::upload {

void wipe(std::string& text) noexcept {
  // resize() within the capacity never reallocates, so every byte ever used is reached.
  text.resize(text.capacity());
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

SecretBuffer::SecretBuffer(std::string_view bytes) {
  bytes_.reserve(bytes.size());
  bytes_.assign(bytes);
}

SecretBuffer SecretBuffer::adopt(std::string&& text) noexcept {
  SecretBuffer buffer;
  buffer.bytes_.swap(text);
  wipe(text);  // a short text lives inside the string object itself
  return buffer;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept { bytes_.swap(other.bytes_); wipe(other.bytes_); }

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    wipe(bytes_);
    bytes_.swap(other.bytes_);
    wipe(other.bytes_);
  }
  return *this;
}

}  // namespace kestrova::upload
