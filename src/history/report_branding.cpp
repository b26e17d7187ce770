/*
 * Reads the report's branding out of a saved plan file, through strict readers that nest: the
 * file, its start arguments, then the branding.
 */
#include "history/report_branding.h"

#include "history/record_file.h"
#include "offload/plan.h"

namespace mk {

using namespace strict;

Check read_value(Value v, ReportBranding& out) {
  // Clears what an earlier read left in the target.
  out = ReportBranding{};
  return read_record(v, "ReportBranding", {defaulted("company", out.company), optional("logo", out.logo)});
}

namespace {

// The one member of the start arguments the reports need; the rest are the offload runs'.
struct BrandingArgs {
  std::optional<ReportBranding> branding;
};

Check read_value(Value v, BrandingArgs& out) {
  out = BrandingArgs{};
  return read_record(v, "StartArgs", {optional("branding", out.branding)});
}

// The plan is read in full although only the branding is handed back, so a file whose plan is
// refused yields no branding.
struct PlanFileBranding {
  BrandingArgs args;
  Plan plan;
};

Check read_value(Value v, PlanFileBranding& out) {
  return read_record(v, "SavedPlan", {required("args", out.args), required("plan", out.plan)});
}

}  // namespace

std::optional<ReportBranding> read_plan_branding(const std::string& plan_path) {
  auto bytes = read_whole_file(plan_path);
  if (!bytes || !*bytes) return std::nullopt;
  auto saved = strict::from_text<PlanFileBranding>(**bytes);
  if (!saved) return std::nullopt;
  return std::move(saved->args.branding);
}

}  // namespace mk
