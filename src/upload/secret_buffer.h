#pragma once
// Memory that holds the upload key, a credential record or a settings text read during
// credential work. It is overwritten with zeros over its whole capacity before it is
// released, so no freed block keeps the key.

#include <string>
#include <string_view>

namespace kestrova::upload {

// Zeros the whole capacity of the text and leaves it empty.
void wipe(std::string& text) noexcept;

class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::string_view bytes);
  // Takes over the text's memory; the caller's text is left empty and wiped.
  static SecretBuffer adopt(std::string&& text) noexcept;
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe(bytes_); }

  std::string_view view() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool operator==(const SecretBuffer& other) const noexcept { return bytes_ == other.bytes_; }

 private:
  std::string bytes_;
};

}  // namespace kestrova::upload
