/*
 * Writes an event in two forms, as members of a Json object and as compact text appended to a
 * string, and reads it back through a field table. Both writers go through the members in the same
 * order and leave out the same ones, so a change to one has to be made in the other and in the
 * table. An unset optional is omitted instead of being written as null.
 */
#include "log/event.h"

#include <array>
#include <cmath>

#include "log/json_record.h"
#include "log/json_text.h"

namespace kestrova::log {
namespace {

using json_record::Field;
using json_record::Presence;
using json_record::read_member;
using json_record::read_part;
using json_record::read_record;

// ---- JSON value form ----

Json number_value(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Mirrors append_ocr member for member.
Json ocr_value(const OcrResult& ocr) {
  Json out = Json::object();
  out["text"] = ocr.text;
  // An empty list is left out, and the reader's defaulted row turns the missing member back into
  // an empty list.
  if (!ocr.highlights.empty()) {
    Json highlights = Json::array();
    for (const TextHighlight& h : ocr.highlights) {
      Json item = Json::object();
      item["start"] = h.start;
      item["end"] = h.end;
      highlights.push_back(std::move(item));
    }
    out["highlights"] = std::move(highlights);
  }
  out["engine"] = ocr.engine;
  // JSON has no NaN or infinity, so number_value writes null for them.
  out["confidence"] = number_value(ocr.confidence);
  out["characterCount"] = ocr.characterCount;
  out["minChars"] = number_value(ocr.minChars);
  out["category"] = ocr.category;
  if (ocr.part) out["part"] = *ocr.part;
  if (ocr.parts) out["parts"] = *ocr.parts;
  return out;
}

// Mirrors append_classification. The conditions are written even when empty, because the reader
// requires that member.
Json classification_value(const Classification& c) {
  Json out = Json::object();
  out["rule"] = c.rule;
  out["conditions"] = c.conditions;
  out["category"] = c.category;
  if (c.characterCount) out["characterCount"] = *c.characterCount;
  if (c.minChars) out["minChars"] = number_value(*c.minChars);
  if (c.confidence) out["confidence"] = number_value(*c.confidence);
  if (c.confidenceThreshold) out["confidenceThreshold"] = number_value(*c.confidenceThreshold);
  return out;
}

Json upload_value(const Upload& u) {
  Json out = Json::object();
  out["fileName"] = u.fileName;
  if (u.invoiceNumber) out["invoiceNumber"] = *u.invoiceNumber;
  return out;
}

// ---- compact text form ----

class MemberWriter {
 public:
  // Keeps a reference, so the string must outlive the writer. There is no other state: whether a
  // comma is due is read from the string's last character, which lets callers mix their own
  // push_back calls with the writer's.
  explicit MemberWriter(std::string& out) : out_(out) {}

  // Opens a member; `key` is one of the record's own ASCII names and needs no escaping.
  std::string& key(std::string_view key) {
    // With {"a":1 in the string, key "b" appends ,"b": and after an opening brace it appends "b":
    // alone. A "[" is not treated as an opening, so array elements have to be started by hand.
    if (!out_.empty() && out_.back() != '{' && out_.back() != ',') out_.push_back(',');
    out_.push_back('"');
    out_.append(key);
    out_ += "\":";
    return out_;
  }
  // key returns the string right after the colon, so the value must be the very next thing
  // appended.
  void string(std::string_view k, std::string_view value) { append_json_string(key(k), value); }
  // Callers pass exactly a double or a std::uint64_t; a plain int converts equally well to both
  // and would not compile.
  void number(std::string_view k, double value) { append_json_number(key(k), value); }
  void number(std::string_view k, std::uint64_t value) { append_json_number(key(k), value); }
  // The brace becomes the last character, which is how the first member inside knows to skip its
  // comma.
  void open_object(std::string_view k) { key(k).push_back('{'); }
  void close_object() { out_.push_back('}'); }

 private:
  std::string& out_;
};

// `out` must be the string that `w` was built on, as both append to it in turn.
void append_ocr(MemberWriter& w, std::string& out, const OcrResult& ocr) {
  w.open_object("ocr");
  w.string("text", ocr.text);
  if (!ocr.highlights.empty()) {
    w.key("highlights").push_back('[');
    for (std::size_t i = 0; i < ocr.highlights.size(); ++i) {
      // Commas between elements go by index, while those inside an element come from the writer.
      // Ranges 0 to 4 and 6 to 9 give [{"start":0,"end":4},{"start":6,"end":9}].
      if (i > 0) out.push_back(',');
      out.push_back('{');
      w.number("start", ocr.highlights[i].start);
      w.number("end", ocr.highlights[i].end);
      out.push_back('}');
    }
    out.push_back(']');
  }
  w.string("engine", ocr.engine);
  w.number("confidence", ocr.confidence);
  w.number("characterCount", ocr.characterCount);
  w.number("minChars", ocr.minChars);
  w.string("category", ocr.category);
  if (ocr.part) w.number("part", *ocr.part);
  if (ocr.parts) w.number("parts", *ocr.parts);
  w.close_object();
}

void append_classification(MemberWriter& w, std::string& out, const Classification& c) {
  w.open_object("classification");
  w.string("rule", c.rule);
  // Opened without a check for emptiness, so no conditions gives "conditions":[] and the required
  // member is still there.
  w.key("conditions").push_back('[');
  for (std::size_t i = 0; i < c.conditions.size(); ++i) {
    if (i > 0) out.push_back(',');
    // The conditions are free text, so they are escaped, unlike the fixed member names.
    append_json_string(out, c.conditions[i]);
  }
  out.push_back(']');
  w.string("category", c.category);
  if (c.characterCount) w.number("characterCount", *c.characterCount);
  if (c.minChars) w.number("minChars", *c.minChars);
  if (c.confidence) w.number("confidence", *c.confidence);
  if (c.confidenceThreshold) w.number("confidenceThreshold", *c.confidenceThreshold);
  w.close_object();
}

void append_upload(MemberWriter& w, const Upload& u) {
  w.open_object("upload");
  w.string("fileName", u.fileName);
  if (u.invoiceNumber) w.string("invoiceNumber", *u.invoiceNumber);
  w.close_object();
}

// ---- readers ----

constexpr std::array<Field<Event>, 14> kEventFields = {{
    {"detail", Presence::Defaulted, &read_member<Event, &Event::detail>},
    {"event", Presence::Required, &read_member<Event, &Event::event>},
    {"phase", Presence::Required, &read_member<Event, &Event::phase>},
    {"stage", Presence::Optional, &read_member<Event, &Event::stage>},
    {"operationId", Presence::Optional, &read_member<Event, &Event::operationId>},
    {"errorCode", Presence::Optional, &read_member<Event, &Event::errorCode>},
    {"durationMs", Presence::Optional, &read_member<Event, &Event::durationMs>},
    {"queueDepth", Presence::Optional, &read_member<Event, &Event::queueDepth>},
    {"reason", Presence::Optional, &read_member<Event, &Event::reason>},
    {"trigger", Presence::Optional, &read_member<Event, &Event::trigger>},
    {"metrics", Presence::Optional, &read_part<Event, Metrics, read_metrics, &Event::metrics>},
    {"ocr", Presence::Optional, &read_part<Event, OcrResult, read_ocr_result, &Event::ocr>},
    {"classification", Presence::Optional, &read_part<Event, Classification, read_classification, &Event::classification>},
    {"upload", Presence::Optional, &read_part<Event, Upload, read_upload, &Event::upload>},
}};

}  // namespace

// Accepts the object form only, unlike the record readers, since without names the numbers would
// have no meaning. The caller may pass a null `error`; the inner reader needs a real string, hence
// the local `problem`.
std::optional<Metrics> read_metrics(const Json& value, std::string* error) {
  std::string problem;
  auto failed = [&](std::string text) -> std::optional<Metrics> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  if (!value.is_object()) {
    return failed("invalid type: " + json_record::describe_json_type(value) + ", expected an object");
  }
  Metrics metrics;
  for (auto it = value.begin(); it != value.end(); ++it) {
    double number = 0;
    // The first bad member ends the read, and the values gathered so far are discarded. The
    // message names the member, as in member "lagMs": followed by the cause.
    if (!json_record::read_value(*it, number, problem)) return failed("member \"" + it.key() + "\": " + problem);
    // set puts the names in byte order, so the order in the JSON does not matter when two results
    // are compared.
    metrics.set(it.key(), number);
  }
  return metrics;
}

// Assigning to a key that `out` already holds replaces its value, so a caller's own members need
// names the record does not use.
void write_runtime_log_event(const Event& event, Json& out) {
  // Written only when true; a missing member reads back as false.
  if (event.detail) out["detail"] = true;
  out["event"] = event.event;
  out["phase"] = event.phase;
  if (event.stage) out["stage"] = *event.stage;
  if (event.operationId) out["operationId"] = *event.operationId;
  if (event.errorCode) out["errorCode"] = *event.errorCode;
  if (event.durationMs) out["durationMs"] = number_value(*event.durationMs);
  if (event.queueDepth) out["queueDepth"] = *event.queueDepth;
  if (event.reason) out["reason"] = *event.reason;
  if (event.trigger) out["trigger"] = *event.trigger;
  if (event.metrics) {
    // Built even when there are no entries: a present but empty set becomes {} and stays distinct
    // from an absent one.
    Json metrics = Json::object();
    for (const auto& [name, value] : event.metrics->entries()) metrics[name] = number_value(value);
    out["metrics"] = std::move(metrics);
  }
  if (event.ocr) out["ocr"] = ocr_value(*event.ocr);
  if (event.classification) out["classification"] = classification_value(*event.classification);
  if (event.upload) out["upload"] = upload_value(*event.upload);
}

// Leaves closing the object to the caller. With "{" in `out`, an event "ipc" with phase "start"
// gives {"event":"ipc","phase":"start" and the caller adds the last brace.
void append_runtime_log_event(const Event& event, std::string& out) {
  MemberWriter w(out);
  if (event.detail) w.key("detail") += "true";
  w.string("event", event.event);
  w.string("phase", event.phase);
  if (event.stage) w.string("stage", *event.stage);
  if (event.operationId) w.string("operationId", *event.operationId);
  if (event.errorCode) w.string("errorCode", *event.errorCode);
  if (event.durationMs) w.number("durationMs", *event.durationMs);
  if (event.queueDepth) w.number("queueDepth", *event.queueDepth);
  if (event.reason) w.string("reason", *event.reason);
  if (event.trigger) w.string("trigger", *event.trigger);
  if (event.metrics) {
    // The names below bypass the writer's key, which does not escape, so their commas are handled
    // in the loop: the first name follows the brace and gets none, later ones follow a value and
    // get one.
    w.open_object("metrics");
    for (const auto& [name, value] : event.metrics->entries()) {
      // Names are not checked here (an invalid record may still be written by a test or
      // a caller that skipped validation), so they are escaped like any text.
      if (out.back() != '{') out.push_back(',');
      append_json_string(out, name);
      out.push_back(':');
      append_json_number(out, value);
    }
    w.close_object();
  }
  // The parts are tested independently, so an event that holds several, which is_valid would
  // refuse, is still written in full.
  if (event.ocr) append_ocr(w, out, *event.ocr);
  if (event.classification) append_classification(w, out, *event.classification);
  if (event.upload) append_upload(w, *event.upload);
}

// A record read here may still fail is_valid, for instance with an unknown event word.
std::optional<Event> read_event(const Json& value, std::string* error) {
  return read_record(value, "struct Event", kEventFields, error);
}

// Passing read_event as the value reader keeps one set of rules: text without "phase" is refused
// just as the value form is.
std::optional<Event> read_event_text(std::string_view text, std::string* error) {
  return json_record::read_record_text<Event>(text, read_event, error);
}

}  // namespace kestrova::log
