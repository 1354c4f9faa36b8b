#pragma once
// Page channels: a call may name a channel of the page (an argument written
// "__CHANNEL__:<id>") on which the back end sends messages while the call runs. Messages of
// one call carry their index from 0 so that the page can keep them in order.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/json.h"

namespace kestrova {

// Sends one message to the page's channel `channel`; may be called on any thread. The
// shell that made the call decides how it reaches the page.
using ChannelSink = std::function<void(std::uint32_t channel, std::uint64_t index, const Json& message)>;

// The channel id of an argument value "__CHANNEL__:<decimal id>", else none.
std::optional<std::uint32_t> parse_channel_ref(const Json& value);

// One channel as a call holds it: numbers the messages it sends.
class ChannelWriter {
 public:
  ChannelWriter(ChannelSink sink, std::uint32_t channel) : sink_(std::move(sink)), channel_(channel) {}
  void send(const Json& message) {
    if (sink_) sink_(channel_, next_, message);
    ++next_;
  }

 private:
  ChannelSink sink_;
  std::uint32_t channel_;
  std::uint64_t next_ = 0;
};

}  // namespace kestrova
