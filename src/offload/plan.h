#pragma once
// The complete instruction for one offload, made once when it starts and never changed.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/algorithm.h"
#include "common/strict_json.h"

namespace mk {

// Copies the program itself writes into after an offload keep their untouched form beside them
// under the name with `suffix` after it. A copy met at another size whose untouched copy is the
// card's file holds the user's work on a good copy: it fails with `reason` and the kind
// "writtenIntoSinceCopied", and one verified by an earlier run of the offload is warned of with
// `verifiedBefore`, a format of the file and the destination (in that order).
struct KeptOriginals {
  std::string suffix;
  std::string reason;
  std::string verifiedBefore;
  friend bool operator==(const KeptOriginals&, const KeptOriginals&) = default;
};

struct Plan {
  std::string id;                  // names the offload's own files
  std::string source;              // card or folder root (a path)
  std::vector<std::string> dests;  // destination roots, in the user's order (paths)
  Algorithm algorithm = Algorithm::xxh64;
  bool fullVerify = false;
  std::string journal;             // full path of "<id>.journal.jsonl" (a path)
  std::string hostname;
  std::string toolVersion;
  std::optional<std::string> comment;
  std::optional<std::vector<std::string>> files;  // card rels to copy; absent = all
  std::string tool = "Mavikord";
  std::string reportFolder = "Mavikord Offload";
  // Set by the caller for each run, never stored with the plan: none looks for no untouched
  // copies, so every copy of another size is a different file.
  std::optional<KeptOriginals> keptOriginals;
};

// "Mavikord", the tool name written into the hash lists.
std::string default_tool_name();
// "Mavikord Offload", the folder under every destination root that gets the offload's records.
std::string default_report_folder();

// The plan as a JSON object with all twelve keys in declaration order (absent comment/files
// as null). Fails with "path contains invalid UTF-8 characters" when source, a destination or
// the journal is not valid UTF-8.
Result<nlohmann::ordered_json> plan_to_json(const Plan& p);

// Strict reader: the first eight fields required, comment and files optional, tool and
// reportFolder defaulted. strict::from_text<Plan>(text) reads a document.
strict::Check read_value(strict::Value v, Plan& out);
// j.get<T>() for the records above: the strict rules, a refusal thrown as json::type_error.
void from_json(const nlohmann::json& j, Plan& out);
void from_json(const nlohmann::ordered_json& j, Plan& out);

}  // namespace mk
