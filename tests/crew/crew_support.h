#pragma once
// What the crew tests share: the phone stand-in (tests/support/field_phone.py), NIST's
// published vector files as python3-cryptography-vectors installs them, and hex.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/private_keyring.h"

namespace mk::test {

inline std::string hex_bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs a command line through /bin/sh; its standard output and exit status.
inline std::pair<int, std::string> shell(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// field_phone.py with its arguments (each quoted).
inline std::pair<int, std::string> field_phone(const std::vector<std::string>& args) {
  std::string line = "python3 " + shell_quoted(std::string(MAVIKORD_SOURCE_DIR) + "/tests/support/field_phone.py");
  for (const auto& a : args) line += " " + shell_quoted(a);
  return shell(line);
}

// One record of a NIST .rsp file: its own "Name = value" lines, the "[Name = value]" lines of
// its section, "section" for a bare "[…]" header, and "FAIL" when the record says so.
using RspRecord = std::map<std::string, std::string>;

inline std::vector<RspRecord> read_rsp(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<RspRecord> out;
  RspRecord section, current;
  auto flush = [&] {
    if (!current.empty()) {
      RspRecord r = section;
      for (auto& [k, v] : current) r[k] = v;
      out.push_back(std::move(r));
      current.clear();
    }
  };
  std::string line;
  bool in_header = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') {
      flush();
      continue;
    }
    if (line[0] == '[') {
      flush();
      if (!in_header) section.clear();
      in_header = true;
      std::string inner = line.substr(1, line.find(']') - 1);
      auto eq = inner.find(" = ");
      if (eq == std::string::npos) section["section"] = inner;
      else section[inner.substr(0, eq)] = inner.substr(eq + 3);
      continue;
    }
    in_header = false;
    if (line.starts_with("FAIL")) {
      current["FAIL"] = "1";
      continue;
    }
    auto eq = line.find(" = ");
    if (eq == std::string::npos) eq = line.find(" =");
    if (eq == std::string::npos) continue;
    std::string value = line.size() > eq + 3 ? line.substr(eq + 3) : "";
    current[line.substr(0, eq)] = value;
  }
  flush();
  return out;
}

// The folder of python3-cryptography-vectors (scripts/packages.d/crew.txt).
inline std::filesystem::path vectors_dir() {
  return "/usr/lib/python3/dist-packages/cryptography_vectors";
}

}  // namespace mk::test
