/*
 * Turns a Plan into a JSON object and reads one back. Both directions name the same keys, so a
 * field added to one belongs in the other too; keptOriginals is in neither. Source, destinations
 * and journal are checked as path text before the object is built, so a bad path yields a failure
 * and no half-filled object.
 */
#include "offload/plan.h"

namespace mk {

std::string default_tool_name() { return "Mavikord"; }
std::string default_report_folder() { return "Mavikord Offload"; }

Result<nlohmann::ordered_json> plan_to_json(const Plan& p) {
  using J = nlohmann::ordered_json;
  MK_ASSIGN(source, strict::path_text(p.source));
  J dests = J::array();
  for (const auto& d : p.dests) {
    MK_ASSIGN(text, strict::path_text(d));
    dests.push_back(text);
  }
  MK_ASSIGN(journal, strict::path_text(p.journal));
  // The ordered object keeps keys as inserted, so the order of these assignments is the stored
  // order.
  J j = J::object();
  j["id"] = p.id;
  j["source"] = source;
  j["dests"] = std::move(dests);
  j["algorithm"] = std::string(algorithm_text(p.algorithm));
  j["fullVerify"] = p.fullVerify;
  j["journal"] = journal;
  j["hostname"] = p.hostname;
  j["toolVersion"] = p.toolVersion;
  j["comment"] = p.comment ? J(*p.comment) : J(nullptr);
  // No list and an empty list stay distinct: null stands for all files, [] for none.
  if (p.files) {
    J files = J::array();
    for (const auto& f : *p.files) files.push_back(f);
    j["files"] = std::move(files);
  } else {
    j["files"] = nullptr;
  }
  j["tool"] = p.tool;
  j["reportFolder"] = p.reportFolder;
  return j;
}

strict::Check read_value(strict::Value v, Plan& p) {
  using namespace strict;
  // Drops whatever the caller's plan held, keptOriginals included, which no key below would
  // overwrite.
  p = Plan{};
  p.tool = default_tool_name();
  p.reportFolder = default_report_folder();
  return read_record(v, "Plan",
                     {required("id", p.id), required("source", p.source, read_path),
                      required("dests", p.dests, read_path_list), required("algorithm", p.algorithm),
                      required("fullVerify", p.fullVerify), required("journal", p.journal, read_path),
                      required("hostname", p.hostname), required("toolVersion", p.toolVersion),
                      optional("comment", p.comment), optional("files", p.files), defaulted("tool", p.tool),
                      defaulted("reportFolder", p.reportFolder)});
}

void from_json(const nlohmann::json& j, Plan& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, Plan& out) { strict::from_json_or_throw(j, out); }

}  // namespace mk
