/*
 * Runs xmllint on a document and turns its exit into a yes or no. Text is first written to a
 * temporary file, so both kinds of input go through the same check, and a tool that can't be run
 * counts as invalid too.
 */
#include "offload_engine/schema_check.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk::test {
namespace {

// The environment variable wins whenever it is set, even to an empty value; otherwise the folder
// is found relative to the source tree.
std::string schema_dir() {
  if (const char* env = std::getenv("MAVIKORD_ASCMHL_XSD")) return env;
  return std::string(MAVIKORD_SOURCE_DIR) + "/../shared/reference/ascmhl-xsd";
}

bool validate(const std::string& path, const char* schema) {
  ProcessOptions opts;
  opts.time_limit = std::chrono::seconds(30);
  auto r = run_process({"xmllint", "--nonet", "--noout", "--schema", schema_dir() + "/" + schema, path}, opts);
  if (!r) {
    std::cerr << r.error() << "\n";
    return false;
  }
  if (!r->succeeded()) std::cerr << r->err << "\n";
  return r->succeeded();
}

bool validate_text(const std::string& xml, const char* schema) {
  // Must outlive the xmllint run, which opens the file by path; validate returns only after that
  // run has ended.
  TempDir dir;
  auto p = dir / "doc.xml";
  write_file(p, xml);
  return validate(p.string(), schema);
}

}  // namespace

bool valid_manifest(const std::string& xml) { return validate_text(xml, "ASCMHL.xsd"); }
bool valid_chain(const std::string& xml) { return validate_text(xml, "ASCMHLDirectory__combined.xsd"); }
bool valid_manifest_file(const std::string& path) { return validate(path, "ASCMHL.xsd"); }
bool valid_chain_file(const std::string& path) { return validate(path, "ASCMHLDirectory__combined.xsd"); }

}  // namespace mk::test
