#pragma once
// One call as the window's page, the headless host and the in-process tests send it:
// {"id":…,"cmd":"name","args":{…}}, read by one strict reader (nesting capped, no repeated
// key, no byte-order mark, bytes in the tagged form decoded as they are read, and only for an
// argument the command takes as bytes), so that every way in refuses and accepts the same calls.

#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_strict.h"

namespace kestrova {

struct CallMessage {
  Json id;  // null when the call named none
  std::string name;
  Json args;  // always an object
};

struct CallRefusal {
  Json id;  // the call's id when the text was read that far, else null
  std::string text;
};

std::expected<CallMessage, CallRefusal> read_call_message(std::string_view text);

// True for the commands whose answer is bytes (read_photo_bytes); every other answer is the
// JSON it is, whatever its objects look like.
bool answers_bytes(std::string_view command);

// An answer's value text as the page reads it: the tagged byte form becomes bytes only as the
// whole answer of a command that answers bytes.
std::expected<Json, JsonParseError> read_answer_json(std::string_view text, std::string_view command);

// The text of a call message, arguments written by the answer writer (bytes tagged).
std::string call_message_text(const Json& id, std::string_view name, const Json& args);

}  // namespace kestrova
