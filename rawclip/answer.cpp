/*
 * Builds the JSON answers as plain text and holds the small text readers the commands share.
 * Values are turned into finished JSON as they are pushed, so the object writer only joins them
 * and escapes the keys. An error answer skips the pairs and is written in one go. The readers
 * accept malformed text and fall back to a defined value instead of reporting an error.
 */
#include "rawclip/answer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/numbers.h"

namespace rawclip {

std::string json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  // The bytes are read as unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
  // fall below 0x20 and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// The text goes into the answer unchecked, so it must be valid JSON already. A key pushed twice is
// written twice.
void push_raw_pair(AnswerPairs& pairs, const std::string& key, std::string json) {
  pairs.emplace_back(key, std::move(json));
}

void push_string_pair(AnswerPairs& pairs, const std::string& key, const std::string& text) {
  // Built by appending: g++ 12's optimiser warns falsely (-Wrestrict) on "literal" + string.
  std::string quoted = "\"";
  quoted += json_escape(text);
  quoted += '"';
  push_raw_pair(pairs, key, std::move(quoted));
}

// Integers bypass format_number, whose six significant digits would turn 1234567 into 1.23457e+06.
void push_integer_pair(AnswerPairs& pairs, const std::string& key, std::uint64_t value) {
  push_raw_pair(pairs, key, std::to_string(value));
}

void push_signed_pair(AnswerPairs& pairs, const std::string& key, std::int64_t value) {
  push_raw_pair(pairs, key, std::to_string(value));
}

void push_number_pair(AnswerPairs& pairs, const std::string& key, double value) {
  push_raw_pair(pairs, key, format_number(value));
}

void push_bool_pair(AnswerPairs& pairs, const std::string& key, bool value) {
  push_raw_pair(pairs, key, value ? "true" : "false");
}

std::string format_number(double value) { return mk::write_number(value, 6); }

// Pairs ok = true and width = 8192 give {"ok":true,"width":8192}; no pairs give {}.
std::string json_object_from_pairs(const AnswerPairs& pairs) {
  std::string out = "{";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ',';
    out += '"';
    out += json_escape(pairs[i].first);
    out += "\":";
    out += pairs[i].second;
  }
  out += '}';
  return out;
}

std::string json_object_from_map(const MetadataMap& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ',';
    first = false;
    out += '"' + json_escape(key) + "\":\"" + json_escape(value) + '"';
  }
  out += '}';
  return out;
}

int print_error_json(const mk::Failure& failure) {
  std::string line = "{\"ok\":false,\"error\":\"";
  line += json_escape(failure.words());
  line += '"';
  if (failure.kind != mk::Kind::other) {
    line += ",\"kind\":\"";
    line += mk::kind_name(failure.kind);
    line += '"';
  }
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 1;
}

int integer_of(const std::string& text) {
  errno = 0;
  // Read as long long so that a value past int can still be compared: "9999999999" gives INT_MAX.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

double number_of(const std::string& text) { return mk::read_number_prefix(text).value; }

std::string clip_extension(const std::string& path) {
  std::size_t dot = path.rfind('.');
  std::size_t sep = path.find_last_of("/\\");
  // In "/a.b/clip" the last dot is at 2 and the last slash at 4, so the dot belongs to a folder
  // and there is no extension.
  if (dot == std::string::npos || (sep != std::string::npos && sep > dot)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string expand_frame_pattern(const std::string& pattern, std::uint64_t number) {
  std::size_t at = pattern.find("{n}");
  if (at == std::string::npos) return pattern;
  std::string out = pattern;
  // No padding is added: "t_{n}.jpg" with 7 gives "t_7.jpg", and a second "{n}" would stay as it
  // is.
  out.replace(at, 3, std::to_string(number));
  return out;
}

}  // namespace rawclip
