#include "crew/shoot_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "common/atomic_write.h"
#include "common/base64.h"
#include "common/json_error_text.h"
#include "common/text.h"
#include "crew/member_store.h"
#include "crew/shoot_crypto.h"
#include "platform/file_reads.h"
#include "platform/file_replace.h"
#include "platform/sys_error.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockedWithoutKey =
    "This is a Locked shoot and this computer doesn't hold its key yet: make the key first.";
constexpr const char* kNoCrewFolder = "That folder has no Crew folder: is it the shoot folder?";
constexpr const char* kOnlyReceived = "Only received.json is written into a member's folder.";
constexpr const char* kNoMemberName = "That member has no name to find a folder by.";
constexpr const char* kNoMemberFolder = "That member has no folder yet.";
constexpr std::uint64_t kShootJsonLimit = 16u << 20;

std::string os_text(int code) { return std::strerror(code); }

// A name from the page may hold NUL; the system would take the path up to it and write or
// make something else than was asked for.
bool holds_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

Status make_folder(const fs::path& p) {
  if (holds_nul(p)) return fail(os_text(EINVAL));
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fail(ec.message());
  if (!fs::is_directory(p, ec)) return fail(os_text(ENOTDIR));
  return ok();
}

Status replace_file(const fs::path& target, std::string_view bytes) {
  if (holds_nul(target)) return fail(os_text(EINVAL));
  const std::string_view parts[] = {bytes};
  auto written = write_file_atomic(target.string(), parts, AtomicWriteOptions{.mode = std::nullopt, .create_parents = false});
  if (!written) return fail(os_text(written.error().code));
  return ok();
}

std::optional<ShootKey> key_for(const ShootSecretPlaces& places, const ShootJson& shoot) {
  if (!shoot.locked()) return std::nullopt;
  return load_shoot_key(places, shoot.shootId);
}

constexpr const char* kCrewFoldersFile = "crew-folders.json";
constexpr std::uint64_t kCrewFoldersLimit = 16u << 20;

std::optional<fs::path> crew_folders_file(const std::optional<fs::path>& support, const std::string& shoot_id) {
  auto dir = shoot_dir(support, shoot_id);
  if (!dir) return std::nullopt;
  return *dir / kCrewFoldersFile;
}

Status save_crew_folders(const std::optional<fs::path>& support, const std::string& shoot_id,
                         const std::map<std::string, std::string>& folders) {
  auto file = crew_folders_file(support, shoot_id);
  if (!file) return ok();  // no store: nothing to keep them in
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["folders"] = nlohmann::ordered_json::object();
  for (const auto& [id, folder] : folders) j["folders"][id] = folder;
  return write_file_locked(file->string(), pretty_record_text(j));
}

// How a drive that ignores case compares two names.
std::string folded(std::string_view name) { return full_lower_utf8(name); }

// The names below "Crew" as they are on the drive.
std::vector<std::string> crew_entries(const fs::path& crew) {
  auto names = folder_entry_names(crew.string());
  return names ? std::move(*names) : std::vector<std::string>{};
}

// What the link at `path` points to, for the sentence that names it.
std::string link_target(const fs::path& path) {
  std::error_code ec;
  auto to = fs::read_symlink(path, ec);
  return ec ? std::string("somewhere else") : lossy_utf8(to.string());
}

}  // namespace

std::string folder_safe_name(std::string_view name) {
  std::string out(trim_unicode_white_space(name));
  for (char& c : out)
    if (c == '\n' || c == '\r' || c == '/' || c == ':' || c == '\\') c = '-';
  out = std::string(trim_unicode_white_space(out));
  if (out == "." || out == "..") out.clear();
  return out;
}

Status write_maybe_encrypted(const std::optional<ShootKey>& key, const fs::path& target, std::string_view bytes) {
  if (!key) return replace_file(target, bytes);
  MK_ASSIGN(sealed, encrypt_shoot_file(bytes, key->bytes, key->version));
  fs::path enc = target;
  enc += ".enc";
  MK_TRY(replace_file(enc, sealed));
  // A shoot made Locked after an Open create would otherwise keep its places readable by
  // anyone with the shared folder.
  std::error_code ec;
  fs::remove(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return ok();
}

std::map<std::string, std::string> crew_folders(const std::optional<fs::path>& support, const std::string& shoot_id) {
  std::map<std::string, std::string> out;
  auto file = crew_folders_file(support, shoot_id);
  if (!file) return out;
  auto text = read_regular_file(file->string(), kCrewFoldersLimit);
  if (!text || !is_valid_utf8(*text)) return out;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("folders") || !j["folders"].is_object()) return out;
  for (const auto& [id, folder] : j["folders"].items()) {
    if (!folder.is_string() || !valid_id(id)) continue;
    const std::string name = folder.get<std::string>();
    if (folder_safe_name(name) == name && !name.empty()) out[id] = name;
  }
  return out;
}

Result<std::string> shoot_folder_create(const std::optional<fs::path>& support, const ShootSecretPlaces& places,
                                        const ShootFolderCreate& args) {
  const fs::path folder = args.folder;
  if (auto made = make_folder(folder); !made) return fail("Couldn't make " + args.folder + ": " + made.error());
  std::optional<ShootKey> key;
  if (args.shoot.locked()) {
    key = key_for(places, args.shoot);
    if (!key) return fail(kLockedWithoutKey);
  }
  MK_TRY(write_file_locked((folder / "shoot.json").string(), pretty_record_text(to_ordered_json(args.shoot))));
  for (const char* sub : {"pack", "Places", "Crew"}) MK_TRY(make_folder(folder / sub));

  if (args.packName && args.packBase64) {
    auto bytes = base64_decode_strict(*args.packBase64);
    if (!bytes) return fail("Bad pack bytes.");
    MK_TRY(write_maybe_encrypted(key, folder / "pack" / (folder_safe_name(*args.packName) + ".mkpack"), *bytes));
  }
  for (const auto& [name, text] : args.places) {
    try {
      const auto parsed = nlohmann::json::parse(text);
      (void)parsed;
    } catch (const nlohmann::json::parse_error& e) {
      return fail("Places for " + name + " aren't valid GeoJSON: " + json_error_text(e.what()));
    }
    const std::string safe = folder_safe_name(name);
    if (safe.empty()) continue;
    MK_TRY(write_maybe_encrypted(key, folder / "Places" / (safe + ".geojson"), text));
  }
  // One folder per member id. A folder name taken, ignoring case, by another member or by a
  // folder already there would be shared: the second member's phone would read the first's
  // received.json as its own.
  auto folders = crew_folders(support, args.shoot.shootId);
  std::set<std::string> taken;
  for (const auto& [id, name] : folders) taken.insert(folded(name));
  std::set<std::string> on_drive;
  for (const auto& name : crew_entries(folder / "Crew")) on_drive.insert(name);
  std::set<std::string> on_drive_folded;
  for (const auto& name : on_drive) on_drive_folded.insert(folded(name));
  std::set<std::string> claimed;  // names of folders some member already owns
  for (const auto& [id, name] : folders) claimed.insert(name);
  bool changed = false;
  for (const auto& [id, member] : args.members) {
    if (!valid_id(id) || folders.contains(id)) continue;
    const std::string safe = folder_safe_name(member);
    // A folder of exactly this name that no member owns yet is this member's, made before
    // folders were kept per member id.
    const bool free = !safe.empty() && !taken.contains(folded(safe)) &&
                      (!on_drive_folded.contains(folded(safe)) || (on_drive.contains(safe) && !claimed.contains(safe)));
    std::string chosen = free ? safe : (safe.empty() ? id : fmt::format("{} ({})", safe, id));
    for (int n = 2; taken.contains(folded(chosen)) || (!free && on_drive_folded.contains(folded(chosen)) && !on_drive.contains(chosen)); ++n)
      chosen = fmt::format("{} ({}-{})", safe.empty() ? std::string("member") : safe, id, n);
    folders[id] = chosen;
    taken.insert(folded(chosen));
    claimed.insert(chosen);
    changed = true;
  }
  if (changed) MK_TRY(save_crew_folders(support, args.shoot.shootId, folders));
  for (const auto& [id, member] : args.members) {
    auto it = folders.find(id);
    if (it == folders.end()) continue;
    const fs::path member_folder = folder / "Crew" / it->second;
    std::error_code ec;
    if (fs::is_symlink(member_folder, ec))
      return fail(fmt::format("Crew/{} is a link to {}, not a folder of this shoot.", lossy_utf8(it->second), link_target(member_folder)));
    MK_TRY(make_folder(member_folder));
  }
  return args.folder;
}

nlohmann::ordered_json to_ordered_json(const ShootFolderScan& scan) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["shoot"] = scan.shoot ? to_ordered_json(*scan.shoot) : nlohmann::ordered_json(nullptr);
  j["members"] = nlohmann::ordered_json::array();
  for (const auto& m : scan.members) j["members"].push_back(to_ordered_json(m));
  j["errors"] = scan.errors;
  return j;
}

Result<ShootFolderScan> shoot_folder_scan(const std::optional<fs::path>& support, const ShootSecretPlaces& places,
                                          const std::string& folder) {
  ShootFolderScan scan;
  if (auto text = read_regular_file((fs::path(folder) / "shoot.json").string(), kShootJsonLimit)) {
    if (auto shoot = read_shoot_json(*text)) scan.shoot = std::move(*shoot);
  }
  const std::optional<ShootKey> key = scan.shoot ? key_for(places, *scan.shoot) : std::nullopt;

  const fs::path crew = fs::path(folder) / "Crew";
  auto names = folder_entry_names(crew.string());
  if (!names) return fail(kNoCrewFolder);
  std::vector<std::string> kept;
  for (const std::string& name : *names) {
    std::error_code ec;
    if (name.starts_with(".")) continue;
    // A member folder made a link by whoever can write the shared folder would lead the
    // intake, and the receipt written back, out of it.
    if (fs::is_symlink(crew / name, ec)) {
      scan.errors.push_back(fmt::format("{}: Crew/{} -> {} is a link, not a member folder; it's left out.", lossy_utf8(name),
                                        lossy_utf8(name), link_target(crew / name)));
      continue;
    }
    if (!fs::is_directory(crew / name, ec)) continue;
    kept.push_back(name);
  }
  std::stable_sort(kept.begin(), kept.end());

  std::optional<ShootKeyBytes> key_bytes;
  if (key) key_bytes = key->bytes;
  // A member folder that names another shoot is refused rather than taken into that shoot's
  // store: the shared folder belongs to this one.
  std::optional<std::string> expected;
  if (scan.shoot) expected = scan.shoot->shootId;
  // Each shoot's member folders as this computer knows them (a member folder of another
  // shoot is refused before it is asked for, unless shoot.json didn't read).
  std::map<std::string, std::map<std::string, std::string>> known;
  std::set<std::string> learned;
  const auto folders_of = [&](const std::string& shoot_id) -> std::map<std::string, std::string>& {
    auto it = known.find(shoot_id);
    if (it == known.end()) it = known.emplace(shoot_id, crew_folders(support, shoot_id)).first;
    return it->second;
  };
  for (const std::string& name : kept) {
    const fs::path member = crew / name;
    std::error_code ec;
    if (!fs::is_regular_file(member / "hello.json", ec)) continue;
    const auto own_folder = [&](const std::string& shoot_id, const std::string& member_id) -> Result<bool> {
      const auto& folders = folders_of(shoot_id);
      if (auto mine = folders.find(member_id); mine != folders.end()) {
        if (mine->second == name) return true;
        return fail(fmt::format("its phone signs the member id {}, whose folder is Crew/{}; its files are left out.",
                                member_id, lossy_utf8(mine->second)));
      }
      for (const auto& [id, owned] : folders)
        if (owned == name)
          return fail(fmt::format("this is the folder of member {}, but its phone signs the member id {}; its files are left out.",
                                  id, member_id));
      return false;
    };
    auto receipt = ingest_member_folder(support, member, key_bytes, expected, posix_io(), own_folder);
    if (!receipt) {
      scan.errors.push_back(lossy_utf8(name) + ": " + receipt.error());
      continue;
    }
    // The folder a phone of the member was taken in from is theirs from now on.
    auto& folders = folders_of(receipt->shootId);
    if (!folders.contains(receipt->memberId)) {
      folders[receipt->memberId] = name;
      learned.insert(receipt->shootId);
    }
    receipt->folder = name;
    scan.members.push_back(std::move(*receipt));
  }
  for (const std::string& shoot_id : learned) {
    if (auto saved = save_crew_folders(support, shoot_id, known[shoot_id]); !saved)
      scan.errors.push_back("Crew: " + saved.error());
  }
  return scan;
}

Status shoot_folder_write(const std::string& folder, const std::string& member_folder, const std::string& name,
                          const std::string& text) {
  if (name != "received.json") return fail(kOnlyReceived);
  if (member_folder.empty() || folder_safe_name(member_folder) != member_folder) return fail(kNoMemberName);
  if (holds_nul(fs::path(folder)) || holds_nul(fs::path(member_folder))) return fail(os_text(EINVAL));
  // The shared folder is the user's choice; below it nothing is followed: another user who
  // can write it could make "Crew", a member folder or the file itself a link elsewhere.
  const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fail(kNoMemberFolder);
  const auto below = [](int dir, const std::string& part) {
    return ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  };
  const auto is_link = [](int dir, const std::string& part) {
    struct stat st{};
    return ::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  };
  Status done = ok();
  int crew = below(root, "Crew");
  if (crew < 0) {
    done = fail(is_link(root, "Crew") ? std::string("Crew is a link, not the shoot's folder: nothing is written through it.")
                                      : std::string(kNoMemberFolder));
  } else {
    const int member = below(crew, member_folder);
    if (member < 0) {
      done = fail(is_link(crew, member_folder)
                      ? fmt::format("Crew/{} is a link, not a member folder: nothing is written through it.", member_folder)
                      : std::string(kNoMemberFolder));
    } else {
      // Writers of one receipt take turns: the temporary's name is shared.
      static std::mutex turns;
      std::lock_guard lock(turns);
      // The rename replaces a link of that name itself; nothing is written through one.
      done = replace_through_temporary_at(member, ".received.json.mavikord-tmp", name, text);
      ::close(member);
    }
    ::close(crew);
  }
  ::close(root);
  return done;
}

}  // namespace mk
