#pragma once
// Reading a command's arguments from the page's object, with the texts the page is shown
// when a key is missing or has the wrong type.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/folder_path.h"
#include "base/result.h"
#include "common/path_checks.h"
#include "platform/real_place.h"

namespace mk {

// ---- path arguments ----
// A command declares its path arguments by type; the dispatcher reads them like any other
// argument and then, before the body runs and in argument order, refuses the first path that
// is not full with "Not a full file path: <path>". No body checks a path by hand.
// Each path is read once into three values: the text as given (`path`, which an answer echoes so
// the page finds its own request in it), the folder in the normal form (`folder`) and the place
// it really lies at (`real`, platform/real_place.h: links and `..` resolved, taken as the
// command is read). Every check that asks whether one folder is inside another, or the same,
// compares the real places from then on; the names stay what the user sees. A path whose place
// can't be known (its drive didn't answer in time) refuses the command with the drive's
// sentence, after the full-path rule and before any other look at the path.

// One path argument: full, or with AllowEmpty also the empty text (nothing chosen). Both
// forms read the same way; only the dispatcher's check tells them apart.
template <bool AllowEmpty>
struct FullPathOf {
  using read_as = std::string;
  std::string path;
  FolderPath folder;
  FolderPath real;
  // Set when the drive of a folder on the way didn't answer in time: the place is unknown (kept
  // as named in `real`), and the dispatcher refuses the command with this sentence before its
  // body looks at the path or compares it with another.
  std::optional<std::string> unknown_place;
  // The check refuses any text longer than kLongestPath and names only its first
  // kShownPathBytes: the reader keeps no more of such a text than the check needs to say so.
  static constexpr bool kLongRefused = true;
  static_assert(kShownPathBytes <= kLongestPath);
  void take(std::string given) {
    // A path too long to name anything is refused by the check; its forms aren't worth a copy.
    if (given.size() <= kLongestPath) {
      folder = FolderPath(given);
      auto place = real_place_known(folder);
      real = place ? std::move(*place) : folder;
      if (!place) unknown_place = place.error().words();
    }
    path = std::move(given);
  }
  operator const std::string&() const { return path; }
  const std::string& str() const { return path; }
};

// One path that must be full.
using FullPath = FullPathOf<false>;
// A path that is either empty (nothing chosen) or full.
using FullPathOrEmpty = FullPathOf<true>;

// A list of paths, each of which must be full; an empty list passes.
struct FullPaths {
  using read_as = std::vector<std::string>;
  std::vector<std::string> paths;
  std::vector<FolderPath> folders;  // one for each of paths, in order
  std::vector<FolderPath> reals;    // the same
  // As FullPathOf's: the first path whose place is unknown. Each place is taken on its own, all
  // at once, so a drive slow to answer costs only its own paths.
  std::optional<std::string> unknown_place;
  void take(std::vector<std::string> given) {
    folders.clear();
    folders.reserve(given.size());
    for (const std::string& p : given) folders.push_back(p.size() <= kLongestPath ? FolderPath(p) : FolderPath{});
    auto places = real_places_each(folders);
    reals.clear();
    reals.reserve(places.size());
    unknown_place.reset();
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (!places[i] && !unknown_place) unknown_place = places[i].error().words();
      reals.push_back(places[i] ? std::move(*places[i]) : folders[i]);
    }
    paths = std::move(given);
  }
  operator const std::vector<std::string>&() const { return paths; }
};

// A list of records whose `path` member must be full, checked record by record.
template <class T>
struct FullPathRecords {
  using read_as = std::vector<T>;
  std::vector<T> items;
  operator const std::vector<T>&() const { return items; }
};

// A path argument the user names to be worked on (a job's folder, a card, a drive, a previews
// folder): once the dispatcher has checked it, it is also handed to the folders the page may
// show (Services' ChosenFolders), so what the command finds or writes there shows in the page
// without its body saying so. `Viewable<FullPath>`, `Viewable<FullPathOrEmpty>` and
// `Viewable<FullPaths>` read and check as the type they wrap. A record type takes part by
// declaring `std::vector<std::string> viewable_folders(const T&)` beside it.
template <class P>
struct Viewable : P {};

template <class P>
std::vector<std::string> viewable_folders(const Viewable<P>& v) {
  if constexpr (std::is_same_v<P, FullPaths>) return v.paths;
  else return {v.path};
}

// A Viewable argument's folders with the real place the door took of each: what the page may
// show below a folder is what lay there when the command read it.
struct ViewablePlace {
  std::string folder;
  std::string place;
};
template <class P>
std::vector<ViewablePlace> viewable_places(const Viewable<P>& v) {
  std::vector<ViewablePlace> out;
  if constexpr (std::is_same_v<P, FullPaths>) {
    for (std::size_t i = 0; i < v.paths.size(); ++i) out.push_back({v.paths[i], i < v.reals.size() ? v.reals[i].str() : ""});
  } else {
    out.push_back({v.path, v.real.str()});
  }
  return out;
}

template <class T>
concept HasViewableFolders = requires(const T& v) {
  { viewable_folders(v) } -> std::same_as<std::vector<std::string>>;
};

// A path naming a file that a helper (exiftool, ffmpeg, ffprobe, the develop, vision or raw clip
// helper) or a reader of the body opens: a FIFO there makes the open wait for a writer that
// never comes, and a device such as /dev/zero never ends, so the call hangs until the helper's
// own limit; given a folder, exiftool writes every picture in it and a helper fails with a
// reason that names no folder. After the full-path rule the dispatcher looks at what the path
// names (a stat, which never waits for either) and refuses a folder with "This is a folder,
// not a file." and a FIFO, a device or a socket with "Couldn't read <path>: it is not a
// regular file" before the body runs (not_a_file_refusal). A path that isn't there is the
// body's to answer. `FileToRead<FullPath>` reads and checks as a FullPath.
template <class P>
struct FileToRead : P {};

// A path a helper or reader opens where a folder has an answer of its own: a clip recorded as
// a folder of frames, or a file our own reader reads, whose sentence names the folder
// ("Couldn't read <path>: Is a directory"). The same look as FileToRead, but a folder passes
// to the body.
template <class P>
struct FileOrFolderToRead : P {};

Status check_full_paths(const FullPath& p);
Status check_full_paths(const FileToRead<FullPath>& p);
Status check_full_paths(const FileOrFolderToRead<FullPath>& p);
Status check_full_paths(const FullPathOrEmpty& p);  // empty passes
Status check_full_paths(const FullPaths& p);
Status check_full_paths(const std::optional<FullPath>& p);  // absent passes
Status check_full_paths(const std::optional<FullPaths>& p);  // absent passes
Status check_record_path(const std::string& path);
template <class T>
Status check_full_paths(const FullPathRecords<T>& records) {
  for (const auto& r : records.items)
    if (auto checked = check_record_path(r.path); !checked) return checked;
  return {};
}

// A record type of an argument takes part in the path rule by declaring its own
// `Status check_full_paths(const T&)` beside it (for shapes the types above don't cover).
template <class T>
concept HasPathRule = requires(const T& v) {
  { check_full_paths(v) } -> std::same_as<Status>;
};

namespace args_detail {
template <class T>
concept PathArgument = requires { typename T::read_as; };
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type { using inner = T; };
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type { using inner = T; };

// How a JSON value reads in a type message: "integer `5`", "string \"a\"", "map".
std::string describe(const nlohmann::json& v);
template <class T> std::string expected_name();

// Reads `v` as T or answers the reader's message (without the key).
template <class T>
Result<T> read_value(const nlohmann::json& v);
}  // namespace args_detail

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& object) : command_(command), object_(object) {}

  // A required argument: missing or null fails with
  // "invalid args `key` for command `name`: command name missing required key key".
  template <class T>
  Result<T> get(std::string_view key) const {
    if constexpr (args_detail::is_optional<T>::value) {
      return opt<typename args_detail::is_optional<T>::inner>(key);
    } else {
      const nlohmann::json* v = find(key);
      if (!v || v->is_null()) return fail(invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
      auto r = args_detail::read_value<T>(*v);
      if (!r) return fail(invalid(key, r.error()));
      return r;
    }
  }

  // An optional argument: missing or null gives none.
  template <class T>
  Result<std::optional<T>> opt(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = args_detail::read_value<T>(*v);
    if (!r) return fail(invalid(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  const nlohmann::json& object() const { return object_; }
  std::string_view command() const { return command_; }

 private:
  const nlohmann::json* find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  std::string invalid(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
  }

  std::string_view command_;
  const nlohmann::json& object_;
};

// ---- implementation of the readers ----
namespace args_detail {

template <class T>
std::string expected_name() {
  if constexpr (PathArgument<T>) return expected_name<typename T::read_as>();
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) return "f64";
  else if constexpr (std::is_integral_v<T>) return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
  else if constexpr (is_vector<T>::value) return "a sequence";
  else return "a map";
}

template <class T>
Result<T> read_value(const nlohmann::json& v) {
  auto wrong = [&] { return fail("invalid type: " + describe(v) + ", expected " + expected_name<T>()); };
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v;
  } else if constexpr (PathArgument<T>) {
    if constexpr (requires { T::kLongRefused; }) {
      // A text of megabytes is not copied whole only to be refused for its length.
      if (v.is_string() && v.get_ref<const std::string&>().size() > kLongestPath) {
        T out;
        out.take(v.get_ref<const std::string&>().substr(0, kLongestPath + 1));
        return out;
      }
    }
    auto r = read_value<typename T::read_as>(v);
    if (!r) return fail(r.error());
    if constexpr (requires(T& t) { t.take(std::move(*r)); }) {
      T out;
      out.take(std::move(*r));
      return out;
    } else {
      return T{std::move(*r)};
    }
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) return T{};
    auto r = read_value<typename is_optional<T>::inner>(v);
    if (!r) return fail(r.error());
    return T(std::move(*r));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return wrong();
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return wrong();
    return v.get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return wrong();
    return v.get<T>();
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return fail("invalid value: integer `" + std::to_string(u) + "`, expected " + expected_name<T>());
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return fail("invalid value: integer `" + std::to_string(s) + "`, expected " + expected_name<T>());
      return static_cast<T>(s);
    }
    return wrong();
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return wrong();
    T out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = read_value<typename is_vector<T>::inner>(e);
      if (!r) return fail(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  } else {
    // A record with from_json beside it.
    try {
      return v.get<T>();
    } catch (const nlohmann::json::exception& e) {
      std::string what = e.what();
      if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) what = what.substr(close + 2);
      return fail(what);
    }
  }
}

}  // namespace args_detail
}  // namespace mk
