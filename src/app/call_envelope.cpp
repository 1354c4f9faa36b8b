#include "app/call_envelope.h"

#include <algorithm>

#include "app/command_table.h"
#include "core/base64.h"
#include "core/json_writer.h"

namespace kestrova {
namespace {

// Bytes are decoded as they are read wherever an argument may be a Bytes one; the command,
// known once the whole call is read, says which of them are.
const StrictJsonOptions kCallReading{
    .tagged_bytes_at = [](std::span<const std::string> keys) { return keys.size() == 2 && keys[0] == "args"; }};
const StrictJsonOptions kByteAnswerReading{
    .tagged_bytes_at = [](std::span<const std::string> keys) { return keys.empty(); }};
const StrictJsonOptions kAnswerReading{};

// An argument decoded as bytes that the command does not take as bytes goes back to the object
// it was written as (strict base64 has one text per byte value, so the text is the same).
void keep_only_byte_arguments(std::string_view command, Json& args) {
  const CommandSpec* spec = find_command(command);
  for (auto& [key, value] : args.items()) {
    if (!value.is_binary()) continue;
    bool takes_bytes = spec != nullptr && std::ranges::any_of(spec->args, [&](const ArgSpec& arg) {
      return arg.key == key && arg.type == ArgType::Bytes;
    });
    if (takes_bytes) continue;
    std::string text;
    append_base64(text, value.get_binary());
    value = Json{{std::string(kTaggedBytesKey), std::move(text)}};
  }
}

std::string unreadable_text(const JsonParseError& error) {
  if (error.kind == JsonFailure::Syntax || error.kind == JsonFailure::ByteOrderMark) {
    return "invalid command call: the message is not a JSON object";
  }
  return "invalid command call: " + error.detail;
}

}  // namespace

bool answers_bytes(std::string_view command) { return command == "read_photo_bytes"; }

std::expected<Json, JsonParseError> read_answer_json(std::string_view text, std::string_view command) {
  return parse_json_strict(text, answers_bytes(command) ? kByteAnswerReading : kAnswerReading);
}

std::expected<CallMessage, CallRefusal> read_call_message(std::string_view text) {
  auto call = parse_json_strict(text, kCallReading);
  if (!call) return std::unexpected(CallRefusal{nullptr, unreadable_text(call.error())});
  if (!call->is_object()) return std::unexpected(CallRefusal{nullptr, unreadable_text({JsonFailure::Syntax, {}})});

  CallMessage message;
  if (auto id = call->find("id"); id != call->end()) message.id = std::move(*id);
  auto cmd = call->find("cmd");
  if (cmd == call->end() || !cmd->is_string()) {
    return std::unexpected(CallRefusal{std::move(message.id), "invalid command call: no command name"});
  }
  message.name = cmd->get<std::string>();
  message.args = Json::object();
  if (auto given = call->find("args"); given != call->end()) {
    if (!given->is_object()) {
      return std::unexpected(
          CallRefusal{std::move(message.id), "invalid args for command " + message.name + ": expected an object"});
    }
    message.args = std::move(*given);
    keep_only_byte_arguments(message.name, message.args);
  }
  return message;
}

std::string call_message_text(const Json& id, std::string_view name, const Json& args) {
  std::string text = "{\"id\":";
  append_json_text(text, id);
  text += ",\"cmd\":";
  append_json_text(text, Json(std::string(name)));
  text += ",\"args\":";
  append_json_text(text, args);
  text += '}';
  return text;
}

}  // namespace kestrova
