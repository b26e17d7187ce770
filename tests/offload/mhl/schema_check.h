#pragma once
// Checks documents against the official ASC MHL schemas with xmllint (never over the network).
// The schemas are outside reference files: they are found through MAVIKORD_REFERENCE_DIR (the
// folder that holds ascmhl-xsd/), else ../shared/reference beside the checkout. A clone with
// nothing beside it has no schemas; its schema tests say so and skip, the rest still run.
#include <optional>
#include <string>

namespace mk::test {

// The folder of the reference files in use (it may not exist).
std::string reference_dir();

// What is missing for a schema check, as one line naming the folder or file; none when every
// schema is there.
std::optional<std::string> schemas_missing();

// True when `xml` validates against the manifest schema; on failure xmllint's words go to
// stderr so the test log shows why. Without the schemas it answers false and says so: tests
// skip first with MK_SKIP_WITHOUT_SCHEMAS().
bool valid_manifest(const std::string& xml);
bool valid_chain(const std::string& xml);

// The same for files already on disk.
bool valid_manifest_file(const std::string& path);
bool valid_chain_file(const std::string& path);

// True when the file is well-formed XML; needs no schema.
bool well_formed_file(const std::string& path);

}  // namespace mk::test

// Skips the current test, naming what is missing, when the schemas aren't there.
#define MK_SKIP_WITHOUT_SCHEMAS()                                                  \
  do {                                                                             \
    if (auto mk_missing_ = ::mk::test::schemas_missing())                          \
      GTEST_SKIP() << "ASC MHL schema check skipped: " << *mk_missing_;            \
  } while (0)
