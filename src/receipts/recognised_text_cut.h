#pragma once
// A recognised receipt's sidecar is mostly its recognised text, stored twice (the top-level
// members "ocr" and "ocrText"). A folder read at start-up needs none of it, and carrying it to
// the page is most of what a large folder costs there; so a scan may hand each sidecar on
// without those two members. The cut is exact: the text that is left reads, member for member,
// as the whole text read with those members dropped, and a text that would not read as a whole
// (or that the cut cannot be sure of) is left as it is.

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::receipts {

// The sidecar text without its top-level "ocr" and "ocrText" members; none when it has neither,
// is not one well-formed object, or either member's value is not well-formed JSON.
std::optional<std::string> without_recognised_text(std::string_view sidecar);

}  // namespace kestrova::receipts
