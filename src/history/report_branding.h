#pragma once
// The company name and logo the user chose for an offload's report, kept in the start
// arguments of "<id>.plan.json".
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/strict_json.h"

namespace mk {

struct ReportBranding {
  std::string company;              // may be empty
  std::optional<std::string> logo;  // a data URI as the page prepared it
  bool operator==(const ReportBranding&) const = default;
};

// Both keys, always: "company", then "logo" (null when there is none).
template <class J>
void to_json(J& j, const ReportBranding& b) {
  j = J::object();
  j["company"] = b.company;
  j["logo"] = b.logo ? J(*b.logo) : J(nullptr);
}

// Strict reader: a missing "company" is the empty text, a missing or null "logo" no logo;
// other keys are skipped. Refused on a value of the wrong type (a null company included) or
// a key given twice.
strict::Check read_value(strict::Value v, ReportBranding& out);

// The branding of the offload whose plan file is `plan_path`: none when the file is missing,
// unreadable, not one plan document ({"args", "plan"} with a plan the engine reads), or its
// start arguments carry no branding or a malformed one.
std::optional<ReportBranding> read_plan_branding(const std::string& plan_path);

}  // namespace mk
