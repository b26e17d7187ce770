#pragma once
// nlohmann JSON (plain and ordered) with std::optional as null-or-value, which records use
// throughout.
#include <optional>

#include <nlohmann/json.hpp>

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class J>
  static void to_json(J& j, const std::optional<T>& v) {
    if (v) j = *v;
    else j = nullptr;
  }
  template <class J>
  static void from_json(const J& j, std::optional<T>& v) {
    if (j.is_null()) v.reset();
    else v = j.template get<T>();
  }
};
}  // namespace nlohmann
