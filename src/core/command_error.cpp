/*
 * Copies the error's two strings into a new insertion-ordered JSON object.
 */
#include "core/command_error.h"

namespace kestrova {

Json CommandError::to_json() const {
  Json out = Json::object();
  out["code"] = code;
  out["message"] = message;
  return out;
}

}  // namespace kestrova
