/*
 * Validates XML by running xmllint as a child process and turning its exit into true or false,
 * with the reason for a failure on stderr. Text is first written to a temporary file, then takes
 * the same path as a file on disk: look for the schemas, then run the tool. The well-formedness
 * check goes straight to the tool.
 */
#include "schema_check.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk::test {
namespace {

constexpr const char* kManifestSchema = "ASCMHL.xsd";
constexpr const char* kChainSchema = "ASCMHLDirectory__combined.xsd";

std::string schema_dir() { return reference_dir() + "/ascmhl-xsd"; }

// False covers both a tool that couldn't be run and one that rejected the document; stderr tells
// them apart.
bool run_xmllint(std::vector<std::string> args) {
  ProcessOptions opts;
  // Keeps a hung xmllint from blocking the test run.
  opts.time_limit = std::chrono::seconds(30);
  auto r = run_process(std::move(args), opts);
  if (!r) {
    std::cerr << r.error() << "\n";
    return false;
  }
  if (!r->succeeded()) std::cerr << r->err << "\n";
  return r->succeeded();
}

bool validate(const std::string& path, const char* schema) {
  // A caller that forgot to skip gets the reason, not xmllint's words about a missing file.
  if (auto missing = schemas_missing()) {
    std::cerr << "ASC MHL schema check called without the schemas: " << *missing << "\n";
    return false;
  }
  return run_xmllint({"xmllint", "--nonet", "--noout", "--schema", schema_dir() + "/" + schema, path});
}

bool validate_text(const std::string& xml, const char* schema) {
  // Must stay in scope until `validate` returns, as xmllint reads the file from it.
  TempDir dir;
  auto p = dir / "doc.xml";
  write_file(p, xml);
  return validate(p.string(), schema);
}

}  // namespace

std::string reference_dir() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("MAVIKORD_REFERENCE_DIR"); env && *env) return env;
  return std::string(MAVIKORD_SOURCE_DIR) + "/../shared/reference";
}

std::optional<std::string> schemas_missing() {
  namespace fs = std::filesystem;
  // With an error code the filesystem calls answer false instead of throwing, so an unreachable
  // folder is reported as missing.
  std::error_code ec;
  const fs::path dir = schema_dir();
  if (!fs::is_directory(dir, ec)) {
    return "no folder " + dir.string() + " (set MAVIKORD_REFERENCE_DIR to the folder that holds ascmhl-xsd/)";
  }
  for (const char* name : {kManifestSchema, kChainSchema}) {
    if (!fs::is_regular_file(dir / name, ec)) return "no file " + (dir / name).string();
  }
  return std::nullopt;
}

bool valid_manifest(const std::string& xml) { return validate_text(xml, kManifestSchema); }
bool valid_chain(const std::string& xml) { return validate_text(xml, kChainSchema); }
bool valid_manifest_file(const std::string& path) { return validate(path, kManifestSchema); }
bool valid_chain_file(const std::string& path) { return validate(path, kChainSchema); }
bool well_formed_file(const std::string& path) { return run_xmllint({"xmllint", "--nonet", "--noout", path}); }

}  // namespace mk::test
