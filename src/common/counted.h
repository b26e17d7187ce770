#pragma once
// Counts and sizes in the reports, by the same rules as the page (web/src/client/plural.ts and
// sizes.ts), so a report and the screen beside it never disagree: "1 file", "2 files",
// "41.3 MB". Both are checked against one table of cases (web/src/client/counted.cases.json).
#include <cstdint>
#include <string>
#include <string_view>

namespace mk {

// "{n} {one}" when n is 1, else "{n} {many}" ("{one}s" when many is empty); n with its digits
// grouped by commas ("1,234 files"). Pure; safe for concurrent use.
std::string counted(std::uint64_t n, std::string_view one, std::string_view many = {});

// Decimal units as drive makers print them: "1 byte", "950 bytes", "41.3 MB", "1.5 GB", "120 MB"; one
// decimal below 100, none from 100 up, TB the largest unit. Pure; safe for concurrent use.
std::string size_text(std::uint64_t bytes);

}  // namespace mk
