/*
 * Reads one log line back into a DisplayRecord for the log window. The JSON is flat while the
 * struct nests an Event, so the field table mixes readers for the line's own members with small
 * adapters that redirect to record.event. The nested parts reuse the readers that event records
 * use, which keeps their format the same in both places.
 */
#include "log/display_record.h"

#include <array>
#include <limits>

#include "log/json_record.h"

namespace kestrova::log {
namespace {

using json_record::Field;
using json_record::Presence;
using json_record::read_member;
using json_record::read_part;

// Takes integers in the signed 64-bit range: -5 passes the first branch and 1700000000000, held as
// unsigned, the second. A fraction such as 5.5 is refused.
bool read_signed_ms(const Json& value, DisplayRecord& record, std::string& error) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    record.timestampMs = value.get<std::int64_t>();
    return true;
  }
  // The bound is tested before the cast, since 9223372036854775808 would otherwise turn negative.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    record.timestampMs = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return true;
  }
  error = "invalid type: " + json_record::describe_json_type(value) + ", expected a signed 64-bit integer";
  return false;
}

// A member of the event, read into the line's event.
template <auto Member>
bool read_event_member(const Json& value, DisplayRecord& record, std::string& error) {
  // The member is a template argument, so each instance is a plain function that fits the table.
  return read_member<Event, Member>(value, record.event, error);
}

template <class Part, std::optional<Part> (*Reader)(const Json&, std::string*), std::optional<Part> Event::*Member>
bool read_event_part(const Json& value, DisplayRecord& record, std::string& error) {
  // Binds the part's reader and its target in the event at compile time, for the same reason.
  return read_part<Event, Part, Reader, Member>(value, record.event, error);
}

// The event rows carry the same presence rules as the event's own table, so a change there belongs
// here too. Moving a row changes how array lines are read.
constexpr std::array<Field<DisplayRecord>, 17> kDisplayRecordFields = {{
    {"detail", Presence::Defaulted, &read_event_member<&Event::detail>},
    {"timestamp", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::timestamp>},
    {"timestampMs", Presence::Optional, &read_signed_ms},
    {"source", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::source>},
    {"event", Presence::Required, &read_event_member<&Event::event>},
    {"phase", Presence::Required, &read_event_member<&Event::phase>},
    {"stage", Presence::Optional, &read_event_member<&Event::stage>},
    {"operationId", Presence::Optional, &read_event_member<&Event::operationId>},
    {"errorCode", Presence::Optional, &read_event_member<&Event::errorCode>},
    {"durationMs", Presence::Optional, &read_event_member<&Event::durationMs>},
    {"queueDepth", Presence::Optional, &read_event_member<&Event::queueDepth>},
    {"reason", Presence::Optional, &read_event_member<&Event::reason>},
    {"trigger", Presence::Optional, &read_event_member<&Event::trigger>},
    {"metrics", Presence::Optional, &read_event_part<Metrics, &read_metrics, &Event::metrics>},
    {"ocr", Presence::Optional, &read_event_part<OcrResult, &read_ocr_result, &Event::ocr>},
    {"classification", Presence::Optional,
     &read_event_part<Classification, &read_classification, &Event::classification>},
    {"upload", Presence::Optional, &read_event_part<Upload, &read_upload, &Event::upload>},
}};

// Gives the table the signature that read_record_text expects. Ignoring unknown keys is asked for
// the line itself; the nested parts' readers do not pass this option.
std::optional<DisplayRecord> read_display_record_value(const Json& value, std::string* error) {
  return json_record::read_record(value, "struct DisplayRecord", kDisplayRecordFields, error,
                                  json_record::UnknownKeys::Ignore);
}

}  // namespace

std::optional<DisplayRecord> read_display_record(std::string_view line, std::string* error) {
  return json_record::read_record_text<DisplayRecord>(line, &read_display_record_value, error);
}

}  // namespace kestrova::log
