#include "app/call_envelope.h"

#include "core/json_writer.h"

namespace kestrova {
namespace {

const StrictJsonOptions kCallReading{.tagged_bytes = true};

std::string unreadable_text(const JsonParseError& error) {
  if (error.kind == JsonFailure::Syntax || error.kind == JsonFailure::ByteOrderMark) {
    return "invalid command call: the message is not a JSON object";
  }
  return "invalid command call: " + error.detail;
}

}  // namespace

std::expected<Json, JsonParseError> read_call_json(std::string_view text) {
  return parse_json_strict(text, kCallReading);
}

std::expected<CallMessage, CallRefusal> read_call_message(std::string_view text) {
  auto call = read_call_json(text);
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
