/*
 * Ties the four enum values to fixed spellings, so nlohmann can read and write an Algorithm
 * wherever it converts one; it finds to_json and from_json by argument-dependent lookup, so both
 * must stay in this namespace.
 */
#pragma once
// The hash algorithm of an offload; in JSON always "xxh64", "xxh128", "md5" or "sha1".
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mk {

enum class Algorithm { xxh64, xxh128, md5, sha1 };

constexpr std::string_view algorithm_text(Algorithm a) {
  switch (a) {
    case Algorithm::xxh64: return "xxh64";
    case Algorithm::xxh128: return "xxh128";
    case Algorithm::md5: return "md5";
    case Algorithm::sha1: return "sha1";
  }
  // Reached only by a value cast from outside the enumerators; without a default case, compilers
  // can warn when a new one lacks its text.
  return "xxh64";
}

constexpr std::optional<Algorithm> parse_algorithm(std::string_view s) {
  if (s == "xxh64") return Algorithm::xxh64;
  if (s == "xxh128") return Algorithm::xxh128;
  if (s == "md5") return Algorithm::md5;
  if (s == "sha1") return Algorithm::sha1;
  return std::nullopt;
}

inline void to_json(nlohmann::json& j, Algorithm a) { j = std::string(algorithm_text(a)); }
inline void from_json(const nlohmann::json& j, Algorithm& a) {
  // The match is exact, so "MD5" or a number throws, and `a` then keeps its value.
  auto parsed = j.is_string() ? parse_algorithm(j.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) throw nlohmann::json::type_error::create(302, "unknown variant, expected one of `xxh64`, `xxh128`, `md5`, `sha1`", &j);
  a = *parsed;
}

}  // namespace mk
