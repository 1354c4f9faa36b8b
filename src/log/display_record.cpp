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

bool read_signed_ms(const Json& value, DisplayRecord& record, std::string& error) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    record.timestampMs = value.get<std::int64_t>();
    return true;
  }
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    record.timestampMs = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return true;
  }
  error = "invalid type: " + json_record::describe_json_type(value) + ", expected a signed 64-bit integer";
  return false;
}

constexpr std::array<Field<DisplayRecord>, 17> kDisplayRecordFields = {{
    {"detail", Presence::Defaulted, &read_member<DisplayRecord, &DisplayRecord::detail>},
    {"timestamp", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::timestamp>},
    {"timestampMs", Presence::Optional, &read_signed_ms},
    {"source", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::source>},
    {"event", Presence::Required, &read_member<DisplayRecord, &DisplayRecord::event>},
    {"phase", Presence::Required, &read_member<DisplayRecord, &DisplayRecord::phase>},
    {"stage", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::stage>},
    {"operationId", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::operationId>},
    {"errorCode", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::errorCode>},
    {"durationMs", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::durationMs>},
    {"queueDepth", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::queueDepth>},
    {"reason", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::reason>},
    {"trigger", Presence::Optional, &read_member<DisplayRecord, &DisplayRecord::trigger>},
    {"metrics", Presence::Optional, &read_part<DisplayRecord, Metrics, &read_metrics, &DisplayRecord::metrics>},
    {"ocr", Presence::Optional, &read_part<DisplayRecord, OcrResult, &read_ocr_result, &DisplayRecord::ocr>},
    {"classification", Presence::Optional,
     &read_part<DisplayRecord, Classification, &read_classification, &DisplayRecord::classification>},
    {"upload", Presence::Optional, &read_part<DisplayRecord, Upload, &read_upload, &DisplayRecord::upload>},
}};

std::optional<DisplayRecord> read_display_record_value(const Json& value, std::string* error) {
  return json_record::read_record(value, "struct DisplayRecord", kDisplayRecordFields, error,
                                  json_record::UnknownKeys::Ignore);
}

}  // namespace

std::optional<DisplayRecord> read_display_record(std::string_view line, std::string* error) {
  return json_record::read_record_text<DisplayRecord>(line, &read_display_record_value, error);
}

}  // namespace kestrova::log
