#pragma once
// The one grammar of offload ids. Ids name files in the offloads folder and on every
// destination, so a text from a record or from the page is checked here before it becomes
// part of a file name.
#include <string_view>

namespace mk {

// True for the form the start of an offload makes: 1 to 16 lower-case hexadecimal digits
// (the start time in seconds), "-", then exactly 8 lower-case hexadecimal digits (random).
// Anything else, including "", "..", separators and upper-case digits, is false.
bool is_offload_id(std::string_view id);

}  // namespace mk
