/*
 * Assembles the multipart text that goes around a photo. One random boundary is made per form and
 * used in the content type, head and tail, which must agree on it for the receiver to split the
 * parts.
 */
#include "upload/upload_form.h"

#include <array>
#include <cstdint>

#include "core/text.h"

namespace kestrova::upload {
namespace {

std::string random_boundary() {
  // With 32 hex digits after the 9-character prefix the boundary has 41 characters, within
  // multipart's limit of 70.
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  return "kestrova-" + hex_string(bytes);
}

std::string text_part(std::string_view boundary, std::string_view name, std::string_view value) {
  std::string part = "--";
  part += boundary;
  part += "\r\nContent-Disposition: form-data; name=\"";
  part += name;
  part += "\"\r\n\r\n";
  part += value;
  part += "\r\n";
  return part;
}

}  // namespace

std::string_view upload_content_type(std::string_view file_name) {
  std::string_view ext = ".png";
  if (file_name.size() < ext.size()) return "image/jpeg";
  std::string_view end = file_name.substr(file_name.size() - ext.size());
  for (std::size_t i = 0; i < ext.size(); ++i) {
    // Setting bit 0x20 lowers an ASCII capital: 'P' is 0x50 and becomes 0x70, so photo.PNG counts
    // as PNG.
    char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] | 0x20) : end[i];
    if (c != ext[i]) return "image/jpeg";
  }
  return "image/png";
}

std::string idempotency_key(std::string_view file_name) {
  // The last dot counts: a.b.jpg gives a.b, and .png gives an empty key.
  std::size_t dot = file_name.rfind('.');
  return std::string(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
}

std::string quoted_file_name(std::string_view file_name) {
  std::string out = "\"";
  for (char c : file_name) {
    if (c == '\\' || c == '"' || c == '\r' || c == '\n') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The views point into this form and the photo, so both must stay alive and unchanged while they
// are used.
std::vector<std::string_view> UploadForm::pieces(std::string_view photo) const { return {head, photo, tail}; }

UploadForm build_upload_form(std::string_view file_name, const std::optional<std::string>& realtime_price_version) {
  std::string boundary = random_boundary();
  UploadForm form;
  form.content_type = "multipart/form-data; boundary=" + boundary;
  form.head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=" +
              quoted_file_name(file_name) + "\r\nContent-Type: " + std::string(upload_content_type(file_name)) +
              "\r\n\r\n";
  // Ends the photo's bytes, because the next delimiter must start on its own line.
  form.tail = "\r\n";
  if (realtime_price_version) {
    form.tail += text_part(boundary, "auto_recognition", "realtime");
    form.tail += text_part(boundary, "accepted_price_version", *realtime_price_version);
  }
  form.tail += "--" + boundary + "--\r\n";
  return form;
}

}  // namespace kestrova::upload
