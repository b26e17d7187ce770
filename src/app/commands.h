#pragma once
// The bodies behind the command names. Each module registers its own commands through
// `register_<area>_commands(CommandTable&, Services&)`; a name nobody registered has no body and
// is answered as a name outside the table. Registration faults (a name outside the table, a name registered twice, a body
// whose arguments don't match its row, a module registering another module's command) are
// programming errors: they abort at start, naming the command.
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/answer_stream.h"
#include "app/command_args.h"
#include "app/command_table.h"
#include "app/events.h"
#include "app/services.h"
#include "base/result.h"
#include "common/json.h"

namespace mk {

// A command's answer: keys stay in the order the body wrote them, up to the page's text.
using Answer = nlohmann::ordered_json;

// A list of records as an answer, each in its own key order.
template <class T>
Answer answer_list(const std::vector<T>& items) {
  Answer out = Answer::array();
  for (const auto& i : items) out.push_back(i);
  return out;
}

// What the shell hands a command besides its arguments.
struct CallContext {
  EventSink& events;
  std::string window = "main";  // label of the calling window
  // Where a long answer may go out as it is written (see answer_stream.h); none where the
  // shell takes answers whole.
  AnswerStream* stream = nullptr;
  // The follower of this call's work, for a --call that waits for it; null for the page's
  // calls. `events` is then its sink.
  std::shared_ptr<CallWork> work;
};

// A body's failure may carry a kind the page decides by; the answer then has it beside the
// sentence ({"error": …, "kind": …}).
using CommandResult = Result<Answer>;
using CommandBody = std::function<CommandResult(const Args&, CallContext&)>;

namespace cmd_detail {
template <class F> struct traits : traits<decltype(&F::operator())> {};
template <class C, class R, class... A> struct traits<R (C::*)(A...) const> { using args = std::tuple<A...>; };
template <class C, class R, class... A> struct traits<R (C::*)(A...)> { using args = std::tuple<A...>; };
template <class R, class... A> struct traits<R (*)(A...)> { using args = std::tuple<A...>; };

// Aborts, naming the command: "mavikord: <name>: <why>".
[[noreturn]] void registration_fault(std::string_view name, const std::string& why);
}  // namespace cmd_detail

class CommandTable {
 public:
  CommandTable() = default;
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Registers the raw body of a command of the table, which reads its own arguments.
  void on(std::string_view name, CommandBody body);

  // Registers a body whose parameters are the row's arguments in key order, read and
  // type-checked before it runs; path types (FullPath, FullPaths, …) are then checked in
  // order, so a body never sees a path that is not full, and once all pass, the folders of
  // Viewable arguments go to the folders set by show_named_folders_in. A first parameter of type
  // CallContext& gets the context. The body answers Result<T> for a T that converts to JSON,
  // or Status (null). A body taking more or fewer arguments than its row has keys aborts.
  template <class F>
  void bind(std::string_view name, F fn);

  // While the returned guard lives, every registration is made by module `owner` (a folder
  // under src/), and a command whose row names another owner aborts.
  class OwnerScope {
   public:
    ~OwnerScope() { table_.owner_ = {}; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

   private:
    friend class CommandTable;
    explicit OwnerScope(CommandTable& t) : table_(t) {}
    CommandTable& table_;
  };
  [[nodiscard]] OwnerScope registering_as(std::string_view owner) {
    owner_ = owner;
    return OwnerScope(*this);
  }

  // Where the folders of Viewable arguments go, for the commands bound from here on (none
  // before: a table without it shows nothing, as a single --call needs). `chosen` must
  // outlive the table.
  void show_named_folders_in(const ChosenFolders& chosen) { shown_ = &chosen; }

  // The body registered for `name`, or null when nothing registered it. The body lives as long
  // as the table.
  const CommandBody* body(std::string_view name) const;
  bool is_bound(std::string_view name) const { return bodies_.contains(name); }

 private:
  const CommandRow& row(std::string_view name) const;
  std::map<std::string, CommandBody, std::less<>> bodies_;
  std::string_view owner_;
  const ChosenFolders* shown_ = nullptr;
};

template <class F>
void CommandTable::bind(std::string_view name, F fn) {
  using Params = typename cmd_detail::traits<F>::args;
  const CommandRow& r = row(name);
  constexpr size_t n = std::tuple_size_v<Params>;
  constexpr bool wants_ctx = [] {
    if constexpr (n == 0) return false;
    else return std::is_same_v<std::tuple_element_t<0, Params>, CallContext&>;
  }();
  constexpr size_t first = wants_ctx ? 1 : 0;
  if (n - first != r.keys.size())
    cmd_detail::registration_fault(name, "its body takes " + std::to_string(n - first) + " arguments, its row has " +
                                             std::to_string(r.keys.size()) + " keys");
  on(name, [fn = std::move(fn), keys = r.keys, shown = shown_](const Args& args, CallContext& ctx) -> CommandResult {
    std::string err;
    auto read_all = [&]<size_t... I>(std::index_sequence<I...>) {
      std::tuple<std::decay_t<std::tuple_element_t<first + I, Params>>...> vals;
      [[maybe_unused]] bool good = true;
      [[maybe_unused]] auto read_one = [&]<size_t K>(std::integral_constant<size_t, K>) {
        if (!good) return;
        using T = std::decay_t<std::tuple_element_t<first + K, Params>>;
        auto v = args.get<T>(keys[K]);
        if (!v) { good = false; err = v.error(); return; }
        std::get<K>(vals) = std::move(*v);
      };
      (read_one(std::integral_constant<size_t, I>{}), ...);
      // Every argument read; now the path rule, argument by argument, before any work.
      [[maybe_unused]] auto check_one = [&]<size_t K>(std::integral_constant<size_t, K>) {
        using T = std::decay_t<std::tuple_element_t<first + K, Params>>;
        if constexpr (HasPathRule<T>) {
          if (!good) return;
          if (auto checked = check_full_paths(std::get<K>(vals)); !checked) { good = false; err = checked.error(); }
        }
      };
      (check_one(std::integral_constant<size_t, I>{}), ...);
      // Every path passed: the folders the user named become viewable before the body runs.
      [[maybe_unused]] auto show_one = [&]<size_t K>(std::integral_constant<size_t, K>) {
        using T = std::decay_t<std::tuple_element_t<first + K, Params>>;
        if constexpr (HasViewableFolders<T>) {
          if (!good || !shown) return;
          if constexpr (requires { viewable_places(std::get<K>(vals)); }) {
            for (const ViewablePlace& v : viewable_places(std::get<K>(vals))) shown->add(v.folder, v.place);
          } else {
            for (const std::string& folder : viewable_folders(std::get<K>(vals))) shown->add(folder);
          }
        }
      };
      (show_one(std::integral_constant<size_t, I>{}), ...);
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
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) return Answer(nullptr);
    else return Answer(std::move(*result));
  });
}

// Every module's registration, each as its owner, in one call; made by the build from the
// modules present. `services` must outlive `table`.
void register_all_commands(CommandTable& table, Services& services);

// The owners (folders under src/) of the modules that register commands in this build.
std::span<const std::string_view> built_command_modules();

}  // namespace mk
