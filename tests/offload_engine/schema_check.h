#pragma once
// Checks documents against the official ASC MHL schemas with xmllint (never over the network).
#include <string>

namespace mk::test {

// True when `xml` validates against the manifest schema; on failure xmllint's words go to
// stderr so the test log shows why.
bool valid_manifest(const std::string& xml);
bool valid_chain(const std::string& xml);

// The same for files already on disk.
bool valid_manifest_file(const std::string& path);
bool valid_chain_file(const std::string& path);

}  // namespace mk::test
