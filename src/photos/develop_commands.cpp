/*
 * Builds the JSON requests of raw developing, sends them through develop_helper_request and looks
 * after the files around each answer. A render or a thumbnail gets a freshly numbered file in the
 * develop folder, and older files of the same kind are deleted before or after the request. An
 * export first reserves a name in the target folder, lets the helper write there, and collects
 * exiftool arguments picture by picture for a single run after the loop. Thumbnail calls also
 * share a table of locks.
 */
#include "photos/develop_commands.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "app/commands.h"
#include "common/text.h"
#include "offload/io/posix_io.h"
#include "platform/file_reads.h"
#include "platform/sys_error.h"
#include "tools/exiftool.h"
#include "photos/develop_files.h"
#include "photos/develop_texts.h"
#include "tools/file_names.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One lock per thumbnail key while a thumbnail of it is being made, so the clean-up of one
// call never deletes the file another call of the same picture is about to show.
class KeyLocks {
 public:
  std::shared_ptr<std::mutex> acquire(const std::string& key) {
    std::lock_guard lock(mutex_);
    // operator[] makes an empty weak pointer for a new key, so a first call and a key whose last
    // holder is gone both end up making a new mutex.
    auto& weak = locks_[key];
    auto strong = weak.lock();
    if (!strong) weak = strong = std::make_shared<std::mutex>();
    // The sweep runs under mutex_, so no other call can revive a key meanwhile; the key just asked
    // for survives because strong already holds it.
    for (auto it = locks_.begin(); it != locks_.end();)  // drop keys nobody holds
      it = it->second.expired() ? locks_.erase(it) : std::next(it);
    return strong;
  }

 private:
  std::mutex mutex_;
  // Weak pointers, so a mutex lives just as long as some caller keeps the shared pointer it got
  // from acquire.
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

KeyLocks& thumbnail_locks() {
  static KeyLocks locks;
  return locks;
}

// Anything but a JSON true counts as failure: a missing "ok", the text "true" and the number 1 all
// give false.
bool ok_is_true(const nlohmann::ordered_json& answer) {
  if (!answer.is_object()) return false;
  auto ok = answer.find("ok");
  return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

bool is_blank_or_dots(std::string_view text) {
  std::string_view trimmed = trim_unicode_white_space(text);
  // An empty text has no character other than a dot either, so it gives true as well.
  return trimmed.find_first_not_of('.') == std::string::npos;
}

// Reserves the first free name "<base>.jpg", "<base>-2.jpg", … by creating it empty, so no
// other export (or anything else) can take it before the helper writes there.
Result<fs::path> reserve_output(const fs::path& dir, const std::string& base) {
  for (std::uint64_t k = 1;; ++k) {
    fs::path candidate = dir / (k == 1 ? base + ".jpg" : base + "-" + std::to_string(k) + ".jpg");
    std::error_code ec;
    // With A.jpg and A-3.jpg there, A-2.jpg is chosen. A check that fails reads as free, and
    // create_new below then gives the reason.
    if (fs::exists(candidate, ec)) continue;  // taken: gaps of earlier numbers are filled first
    auto made = posix_io().create_new(candidate.string());
    if (made) return candidate;  // closed again as the writer goes: the empty file holds the name
    // The name can be taken between the check and the creation, which just moves on to the next
    // number. Other errors must end the loop, since it has no other bound.
    if (made.error().kind != Kind::alreadyExists) return fail(made.error().words());
  }
}

// A reserved name the helper left empty goes again, so a later export can have it.
void release_if_empty(const fs::path& p) {
  std::error_code ec;
  // A failed size query returns the largest value, not 0, so a file that can't be measured stays.
  if (fs::is_regular_file(p, ec) && fs::file_size(p, ec) == 0 && !ec) fs::remove(p, ec);
}

bool is_regular_file(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

json probe_request(const std::string& path) { return json{{"op", "probe"}, {"path", path}}; }

json auto_request(const std::string& path, const json& params) {
  return json{{"op", "auto"}, {"params", params}, {"path", path}};
}

json neutral_request(const std::string& path, const json& params, double x, double y) {
  return json{{"op", "neutral"}, {"params", params}, {"path", path}, {"x", x}, {"y", y}};
}

json render_request(const std::string& path, const json& params, std::uint32_t max_px, bool draft,
                    const std::string& out) {
  return json{{"draft", draft}, {"maxPx", max_px}, {"op", "render"}, {"out", out}, {"params", params}, {"path", path}};
}

Result<nlohmann::ordered_json> develop_render(const std::string& path, const json& params, std::uint32_t max_px, bool draft,
                            const DevelopTimeLimits& limits) {
  MK_ASSIGN(folder, develop_folder());
  // The same number names the new file and sets the limit of the clean-up. Thumbnails draw from
  // this counter too, so fewer than six renders may remain.
  const std::uint64_t n = next_render_number();
  const fs::path out = folder / render_file_name(::getpid(), n);
  remove_old_renders(folder, ::getpid(), n);
  return develop_helper_request(render_request(path, params, max_px, draft, path_text(out)), limits);
}

Result<nlohmann::ordered_json> develop_thumb(const std::string& path, const json& params, const DevelopTimeLimits& limits) {
  MK_ASSIGN(folder, develop_folder());
  const std::string key = thumbnail_key(path);
  // Declared before the guard, so the guard unlocks while the mutex is still alive. Two paths with
  // the same key share the lock, as they share the file name prefix.
  auto key_lock = thumbnail_locks().acquire(key);
  std::lock_guard serial(*key_lock);
  const std::uint64_t n = next_render_number();
  const fs::path out = folder / thumbnail_file_name(key, n);
  auto answer = develop_helper_request(render_request(path, params, 900, false, path_text(out)), limits);
  // Older thumbnails go only after a confirmed success, so a failed request leaves the previous
  // picture in place.
  if (answer && ok_is_true(*answer)) remove_old_thumbnails(folder, key, out);
  return answer;
}

void from_json(const json& j, DevelopItem& item) {
  if (j.is_array()) {
    if (j.size() != 4)
      throw json::other_error::create(501, "invalid length " + std::to_string(j.size()) + ", expected 4 values", &j);
    item.path = j[0].get<std::string>();
    item.params = j[1];
    item.meta = j[2].get<std::vector<std::string>>();
    item.name = j[3].get<std::string>();
    return;
  }
  if (!j.is_object()) throw json::type_error::create(302, "expected a DevelopItem object or array", &j);
  // The first field missing in this order is the one named. A field that is there but null passes
  // this check: params takes the null, while the other three throw a type error below.
  for (const char* key : {"path", "params", "meta", "name"})
    if (!j.contains(key)) throw json::out_of_range::create(403, std::string("missing field `") + key + "`", &j);
  item.path = j.at("path").get<std::string>();
  item.params = j.at("params");
  item.meta = j.at("meta").get<std::vector<std::string>>();
  item.name = j.at("name").get<std::string>();
}

Status check_full_paths(const std::vector<DevelopItem>& items) {
  // Two passes, so a bad path in the last item is reported before a bad meta entry in the first.
  for (const auto& item : items) MK_TRY(check_record_path(item.path));
  for (const auto& item : items)
    for (const auto& m : item.meta) MK_TRY(check_record_path(m));
  return {};
}

std::string develop_base_name(const std::string& name) {
  std::string cleaned = safe_file_name(name);
  if (is_blank_or_dots(cleaned)) return develop_text::kDevelopedName;
  return cleaned;
}

Result<std::vector<ItemMoveResult>> develop_export(const std::vector<DevelopItem>& items, const std::string& out_dir,
                                                   double quality, const DevelopTimeLimits& limits) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return fail(os_error_text(ec.value()));

  std::vector<ItemMoveResult> results;
  std::vector<std::size_t> developed;
  std::vector<std::string> meta_args;
  for (const auto& item : items) {
    // This reference holds only until the next emplace_back, which may move the results; that is
    // why developed keeps indexes.
    ItemMoveResult& r = results.emplace_back();
    r.path = item.path;
    // The helper opens what it is handed: a FIFO held it until its own limit, and a folder
    // came back as a reason that names no folder.
    if (auto refused = not_a_file_refusal(item.path)) {
      r.error = std::move(*refused);
      continue;
    }
    // Reserved after the refusal check, so a refused item leaves no empty file behind.
    auto out = reserve_output(out_dir, develop_base_name(item.name));
    if (!out) {
      r.error = out.error();
      continue;
    }
    const std::string out_text = path_text(*out);
    json request{{"op", "export"}, {"out", out_text}, {"params", item.params}, {"path", item.path}, {"quality", quality}};
    auto answer = develop_helper_request(request, limits);
    if (!answer) {
      release_if_empty(*out);
      r.error = answer.error();
      continue;
    }
    if (!ok_is_true(*answer)) {
      release_if_empty(*out);
      // The helper's own words are used when "error" is a string; otherwise the general sentence
      // stands in.
      const nlohmann::ordered_json* error = answer->is_object() && answer->contains("error") ? &(*answer)["error"] : nullptr;
      r.error = error && error->is_string() ? error->get<std::string>() : develop_text::kDevelopFailed;
      continue;
    }
    // Each developed picture adds one complete exiftool command, closed by -execute, so a single
    // process handles them all. This option keeps exiftool from leaving an "_original" copy beside
    // the new JPEG.
    meta_args.push_back("-overwrite_original");
    for (const auto& m : item.meta) {
      // A meta file that isn't there is skipped without an error; with none left, the command
      // still sets Orientation.
      if (!is_regular_file(m)) continue;
      // Copies all tags but Orientation and the embedded images, which belong to the source
      // picture and not to the new JPEG.
      for (std::string a : {std::string("-tagsfromfile"), exiftool_path_arg(m), std::string("-all:all"),
                            std::string("--Orientation"), std::string("--PreviewImage"), std::string("--ThumbnailImage"),
                            std::string("--JpgFromRaw"), std::string("--OtherImage")})
        meta_args.push_back(std::move(a));
    }
    // 1 is the EXIF value for no rotation, and the # makes exiftool take it as a raw number.
    meta_args.push_back("-Orientation#=1");
    meta_args.push_back(out_text);
    meta_args.push_back("-execute");
    r.ok = true;
    r.to = out_text;
    developed.push_back(results.size() - 1);
  }

  if (!meta_args.empty()) {
    std::string message;
    auto run = run_exiftool(meta_args);
    if (!run) message = std::string(develop_text::kDevelopMetadataNotCopied) + run.error();
    else if (!run->ok) message = std::string(develop_text::kDevelopMetadataNotCopied) + std::string(trim_unicode_white_space(run->err));
    // One run serves all pictures, so a failure can't be pinned on one of them: with three
    // developed, all three get the message. Their "to" stays set, since the JPEGs were made.
    if (!message.empty())
      for (std::size_t i : developed) {
        results[i].ok = false;
        results[i].error = message;
      }
  }
  return results;
}

}  // namespace mk
