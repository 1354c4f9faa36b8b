/*
 * Turns JSON values or JSON text into the business parts of a log record. Each struct has a
 * constexpr table whose rows pair a member name with a presence rule and a reader function. The
 * value readers hand that table and the struct's name to the shared read_record, and the text
 * readers pass the matching value reader to read_record_text, so both entry points follow one
 * table. No state is kept between calls.
 */
#include "log/business.h"

#include <array>

#include "log/json_record.h"

namespace kestrova::log {
namespace {

using json_record::Field;
using json_record::Presence;
using json_record::read_member;
using json_record::read_record;

// Needs its own reader because the elements are records themselves. Each one goes through
// read_text_highlight, and the first bad element fails the whole list.
bool read_highlights(const Json& value, OcrResult& record, std::string& error) {
  if (!value.is_array()) {
    error = "invalid type: " + json_record::describe_json_type(value) + ", expected an array";
    return false;
  }
  // Makes the list hold this value's elements alone, whatever the record held before.
  record.highlights.clear();
  record.highlights.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::optional<TextHighlight> highlight = read_text_highlight(value[i], &error);
    if (!highlight) {
      // The inner reader has already put its message in `error`, so the position is added in
      // front. Counting starts at zero: a bad second element gives "element 1: ...".
      error = "element " + std::to_string(i) + ": " + error;
      return false;
    }
    record.highlights.push_back(*highlight);
  }
  return true;
}

// Row order is the element order of the array form, so [3, 7] means start 3 and end 7.
constexpr std::array<Field<TextHighlight>, 2> kTextHighlightFields = {{
    {"start", Presence::Required, &read_member<TextHighlight, &TextHighlight::start>},
    {"end", Presence::Required, &read_member<TextHighlight, &TextHighlight::end>},
}};

// "highlights" is the one defaulted row: the writers leave the member out when the list is empty,
// and a missing member leaves the vector empty.
constexpr std::array<Field<OcrResult>, 9> kOcrResultFields = {{
    {"text", Presence::Required, &read_member<OcrResult, &OcrResult::text>},
    {"highlights", Presence::Defaulted, &read_highlights},
    {"engine", Presence::Required, &read_member<OcrResult, &OcrResult::engine>},
    {"confidence", Presence::Required, &read_member<OcrResult, &OcrResult::confidence>},
    {"characterCount", Presence::Required, &read_member<OcrResult, &OcrResult::characterCount>},
    {"minChars", Presence::Required, &read_member<OcrResult, &OcrResult::minChars>},
    {"category", Presence::Required, &read_member<OcrResult, &OcrResult::category>},
    {"part", Presence::Optional, &read_member<OcrResult, &OcrResult::part>},
    {"parts", Presence::Optional, &read_member<OcrResult, &OcrResult::parts>},
}};

// "conditions" is required even when it has no entries, and the writers put out an empty array for
// that case. The numeric members are optional, so a missing one stays distinct from zero.
constexpr std::array<Field<Classification>, 7> kClassificationFields = {{
    {"rule", Presence::Required, &read_member<Classification, &Classification::rule>},
    {"conditions", Presence::Required, &read_member<Classification, &Classification::conditions>},
    {"category", Presence::Required, &read_member<Classification, &Classification::category>},
    {"characterCount", Presence::Optional, &read_member<Classification, &Classification::characterCount>},
    {"minChars", Presence::Optional, &read_member<Classification, &Classification::minChars>},
    {"confidence", Presence::Optional, &read_member<Classification, &Classification::confidence>},
    {"confidenceThreshold", Presence::Optional, &read_member<Classification, &Classification::confidenceThreshold>},
}};

// The array size is spelled out here: a new row needs a higher count, and a count raised without a
// row leaves an entry with a null reader.
constexpr std::array<Field<Upload>, 2> kUploadFields = {{
    {"fileName", Presence::Required, &read_member<Upload, &Upload::fileName>},
    {"invoiceNumber", Presence::Optional, &read_member<Upload, &Upload::invoiceNumber>},
}};

}  // namespace

// Checks shape and types only; a start of 9 with an end of 2 is still returned.
std::optional<TextHighlight> read_text_highlight(const Json& value, std::string* error) {
  return read_record(value, "struct TextHighlight", kTextHighlightFields, error);
}

std::optional<OcrResult> read_ocr_result(const Json& value, std::string* error) {
  return read_record(value, "struct OcrResult", kOcrResultFields, error);
}

std::optional<Classification> read_classification(const Json& value, std::string* error) {
  return read_record(value, "struct Classification", kClassificationFields, error);
}

std::optional<Upload> read_upload(const Json& value, std::string* error) {
  return read_record(value, "struct Upload", kUploadFields, error);
}

std::optional<TextHighlight> read_text_highlight_text(std::string_view text, std::string* error) {
  return json_record::read_record_text<TextHighlight>(text, read_text_highlight, error);
}

std::optional<OcrResult> read_ocr_result_text(std::string_view text, std::string* error) {
  return json_record::read_record_text<OcrResult>(text, read_ocr_result, error);
}

std::optional<Classification> read_classification_text(std::string_view text, std::string* error) {
  return json_record::read_record_text<Classification>(text, read_classification, error);
}

std::optional<Upload> read_upload_text(std::string_view text, std::string* error) {
  return json_record::read_record_text<Upload>(text, read_upload, error);
}

}  // namespace kestrova::log
