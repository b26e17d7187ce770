#pragma once
// How an HTTP status reads in a sentence, the same for every remote service.
#include <string>
#include <string_view>

namespace mk {

// The standard reason phrase of an HTTP status ("Not Found"), "<unknown status code>" for a
// number that has none.
std::string_view http_reason_phrase(long status);
// "<status> <reason phrase>", as in "404 Not Found".
std::string http_status_text(long status);

}  // namespace mk
