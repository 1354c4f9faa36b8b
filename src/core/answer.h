#pragma once
// What a command call answers: a value, or a rejection carrying either the
// {"code","message"} record of a command error or the framework's own text.

#include <functional>
#include <string>

#include "core/command_error.h"
#include "core/json.h"

namespace kestrova {

struct Answer {
  bool ok = true;
  Json value;

  static Answer success(Json v) { return Answer{true, std::move(v)}; }
  static Answer rejected(const CommandError& error) { return Answer{false, error.to_json()}; }
  static Answer framework_error(std::string text) { return Answer{false, Json(std::move(text))}; }
};

// Receives the answer of one call, exactly once, on any thread.
using Reply = std::function<void(Answer)>;

}  // namespace kestrova
