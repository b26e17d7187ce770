#pragma once
// The bodies behind the command names. Each module registers its own commands through
// `register_<area>_commands(CommandTable&)`; a name nobody registered answers kNotBuilt.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/events.h"
#include "common/json.h"
#include "common/result.h"

namespace mk {

inline constexpr const char* kNotBuilt = "This part of Mavikord is not built yet.";

// What the shell hands a command besides its arguments.
struct CallContext {
  EventSink& events;
  std::string window = "main";  // label of the calling window
};

using CommandBody = std::function<Result<nlohmann::json>(const Args&, CallContext&)>;

namespace cmd_detail {
template <class F> struct traits : traits<decltype(&F::operator())> {};
template <class C, class R, class... A> struct traits<R (C::*)(A...) const> { using args = std::tuple<A...>; };
template <class C, class R, class... A> struct traits<R (C::*)(A...)> { using args = std::tuple<A...>; };
template <class R, class... A> struct traits<R (*)(A...)> { using args = std::tuple<A...>; };

}  // namespace cmd_detail

class CommandTable {
 public:
  CommandTable() = default;

  // Registers the body of a command of the table; registering a name outside it is a
  // programming error and aborts.
  void on(std::string_view name, CommandBody body);

  // Registers a body whose parameters are the row's arguments in key order, read and
  // type-checked before it runs. A first parameter of type CallContext& gets the context.
  // The body answers Result<json>, Result<T> for a T with to_json, or Status (null).
  template <class F>
  void bind(std::string_view name, F fn);

  // The body of `name`; one that answers kNotBuilt when nothing registered it.
  const CommandBody& body(std::string_view name) const;
  bool is_built(std::string_view name) const { return bodies_.contains(std::string(name)); }

 private:
  const CommandRow& row(std::string_view name) const;
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

template <class F>
void CommandTable::bind(std::string_view name, F fn) {
  using Params = typename cmd_detail::traits<F>::args;
  const CommandRow& r = row(name);
  on(name, [fn = std::move(fn), keys = r.keys](const Args& args, CallContext& ctx) -> Result<nlohmann::json> {
    constexpr size_t n = std::tuple_size_v<Params>;
    constexpr bool wants_ctx = [] {
      if constexpr (n == 0) return false;
      else return std::is_same_v<std::tuple_element_t<0, Params>, CallContext&>;
    }();
    constexpr size_t first = wants_ctx ? 1 : 0;
    std::string err;
    auto read_all = [&]<size_t... I>(std::index_sequence<I...>) {
      std::tuple<std::decay_t<std::tuple_element_t<first + I, Params>>...> vals;
      [[maybe_unused]] bool good = true;
      [[maybe_unused]] auto read_one = [&]<size_t K>(std::integral_constant<size_t, K>) {
        if (!good) return;
        using T = std::decay_t<std::tuple_element_t<first + K, Params>>;
        std::string_view key = K < keys.size() ? keys[K] : std::string_view("?");
        auto v = args.get<T>(key);
        if (!v) { good = false; err = v.error(); return; }
        std::get<K>(vals) = std::move(*v);
      };
      (read_one(std::integral_constant<size_t, I>{}), ...);
      return std::pair(good, std::move(vals));
    };
    auto [good, vals] = read_all(std::make_index_sequence<n - first>{});
    if (!good) return fail(err);
    auto call = [&](auto&&... a) {
      if constexpr (wants_ctx) return fn(ctx, std::forward<decltype(a)>(a)...);
      else return fn(std::forward<decltype(a)>(a)...);
    };
    auto result = std::apply(call, std::move(vals));
    if (!result) return fail(std::move(result).error());
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) return nlohmann::json(nullptr);
    else return nlohmann::json(std::move(*result));
  });
}

// Every module's registration, in one call; made by the build from the modules present.
void register_all_commands(CommandTable& table);

}  // namespace mk
