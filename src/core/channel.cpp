/*
 * Reads a channel id out of a call argument, giving none for anything but the exact written form.
 */
#include "core/channel.h"

#include <charconv>
#include <string_view>

namespace kestrova {

std::optional<std::uint32_t> parse_channel_ref(const Json& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  if (text.empty() || text.size() > 10 || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Ten digits can still exceed 32 bits: 4294967296 fails here as out of range, and "12x" because
  // parsing stops early.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace kestrova
