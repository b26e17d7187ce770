#include "crew/member_intake.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <set>
#include <variant>
#include <system_error>

#include "common/atomic_write.h"
#include "common/text.h"
#include "crew/field_services.h"
#include "crew/member_store.h"
#include "crew/relay_days.h"
#include "crew/signed_files.h"
#include "offload/hashes.h"
#include "offload/io/durable_files.h"
#include "phone/phone_rules.h"
#include "platform/file_reads.h"
#include "platform/private_files.h"
#include "platform/sys_error.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxFile = 209'715'200;  // 200 MiB
// hello.json is a handful of members; an index of a long shoot lists tens of thousands of files.
constexpr std::uint64_t kMaxSigned = 64ull * 1024 * 1024;

std::string hex_lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return s;
}

bool is_hash_text(const std::string& h) {
  return h.size() == 64 && h.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string text_member(const nlohmann::json& j, const char* key, const std::string& fallback = "") {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::string> read_utf8_text(const fs::path& file) {
  auto bytes = read_regular_file(file.string(), kMaxSigned);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The hash of a file already in the member copy, read in pieces so the unchanged test costs no
// more memory than the copy; none when it can't be read.
std::optional<std::string> file_sha256(const fs::path& file) {
  auto reader = RegularFileReader::open(file.string());
  if (!reader) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buf(1 << 20);
  while (true) {
    auto n = reader->read(buf.data(), buf.size());
    if (!n) return std::nullopt;
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), *n);
  }
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string out;
  append_hex_lower(out, std::string_view(reinterpret_cast<char*>(md), len));
  return out;
}

bool regular_file(const fs::path& p, std::uint64_t* size = nullptr) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || st.type() != fs::file_type::regular) return false;
  if (size) {
    *size = fs::file_size(p, ec);
    if (ec) return false;
  }
  return true;
}

struct IndexEntry {
  std::string path;
  std::string sha256;
  bool enc = false;
};

std::vector<IndexEntry> index_files(const nlohmann::json& index) {
  std::vector<IndexEntry> out;
  auto it = index.find("files");
  if (it == index.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    IndexEntry e;
    if (f.is_object()) {
      e.path = text_member(f, "path");
      e.sha256 = hex_lower(text_member(f, "sha256"));
      auto enc = f.find("enc");
      e.enc = enc != f.end() && enc->is_boolean() && enc->get<bool>();
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::uint64_t index_seq(const nlohmann::json& index) {
  auto it = index.find("seq");
  return it != index.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// Temporaries a crashed write left below the member copy's mirrored folders: no index lists
// them, and only an intake or a relay day under the member's lock makes them.
void remove_leftover_parts(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  std::vector<fs::path> found;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kPartPrefix)) found.push_back(it->path());
  }
  for (const auto& p : found) fs::remove(p, ec);
}

constexpr const char* kRemovedPhone = "{} was removed from this shoot; its files are ignored.";
constexpr const char* kOtherKey =
    "{} is using a different key than before; if the phone was reset, remove it from the shoot and let it connect again.";
constexpr const char* kWaitingPhone =
    "New phone for {} ({}): accept it in the shoot's member list first; until then its files are not taken in.";

// Records the phone as seen and waiting, and answers why nothing of it was taken in. Of its
// hello.json only the device record is kept.
Failure hold_new_phone(const fs::path& copy, const MemberState& state, const Device& device) {
  if (auto saved = save_member_state(copy, state); !saved) return std::move(saved.error());
  return fmt::format(kWaitingPhone, state.name.empty() ? state.memberId : state.name, device.device);
}

constexpr const char* kNotOnDisk = "Couldn't write the files received to the disk: {}";

// The sentence of a flush that stopped: the file's own where one of `files` (by its path, with
// the path the phone lists) failed, else the drive's (its one flush, or a folder's).
std::string not_on_disk(const FlushStop& stop, const std::vector<std::pair<std::string, fs::path>>& files) {
  if (stop.at == FlushStop::At::file) {
    for (const auto& [rel, path] : files)
      if (path.string() == stop.path) return fmt::format("Couldn't write {}: {}", rel, stop.error.words());
  }
  return fmt::format(kNotOnDisk, stop.error.words());
}

// This intake's new and changed copies, written below a folder of their own in the member copy
// (mirroring their paths) until they are on the drive: a copy that replaces an earlier one
// takes its name only once its bytes are there, so a failed flush leaves the earlier copy.
class StagedCopies {
 public:
  StagedCopies(const Io& io, fs::path copy) : io_(io), copy_(std::move(copy)) {}
  StagedCopies(const StagedCopies&) = delete;
  StagedCopies& operator=(const StagedCopies&) = delete;
  // What didn't take its name is removed: a failed intake leaves nothing of its own unflushed.
  ~StagedCopies() {
    if (!folder_) return;
    for (const Copy& c : copies_) (void)io_.remove_file(c.temp.string());
    std::error_code ec;
    fs::remove_all(*folder_, ec);
  }

  // Whether `rel` is written here already with the content of hash `sha256` (a path the phone
  // lists twice).
  bool holds(const std::string& rel, const std::string& sha256) const {
    auto c = std::ranges::find(copies_, rel, &Copy::rel);
    return c != copies_.end() && c->sha256 == sha256;
  }

  Status write(const std::string& rel, const std::string& sha256, const fs::path& target, std::string_view bytes) {
    if (auto c = std::ranges::find(copies_, rel, &Copy::rel); c != copies_.end()) {
      // Listed twice with other content: the later one is what the phone lists last.
      (void)io_.remove_file(c->temp.string());
      copies_.erase(c);
    }
    if (!folder_) {
      auto made = make_private_folder(copy_.string(), kPartPrefix);
      if (!made) return fail(fmt::format("Couldn't write {}: {}", rel, made.error()));
      folder_ = fs::path(*made);
    }
    const fs::path temp = *folder_ / rel;
    if (auto d = io_.create_dir_all(temp.parent_path().string()); !d)
      return fail(fmt::format("Couldn't write {}: {}", rel, d.error().words()));
    auto w = io_.create_new(temp.string());
    if (!w) return fail(fmt::format("Couldn't write {}: {}", rel, w.error().words()));
    if (auto s = (*w)->write_all(bytes); !s) return fail(fmt::format("Couldn't write {}: {}", rel, s.error().words()));
    copies_.push_back(Copy{rel, sha256, target, temp});
    return ok();
  }

  bool empty() const { return copies_.empty(); }

  // Every copy under its name and on the drive, with `kept` (copies found unchanged, which an
  // intake that crashed may have left in the system's cache alone), through `durable` (opened
  // before the first copy was written): the drive's one flush where it offers one, else each
  // file and each folder that received one. The bytes reach the drive before any name is
  // taken; when that fails nothing is renamed and the earlier copies stay.
  Status on_disk(DurableFiles& durable, const std::vector<std::pair<std::string, fs::path>>& kept) {
    if (copies_.empty() && kept.empty()) return ok();
    if (!copies_.empty()) {
      std::vector<std::pair<std::string, fs::path>> temps;
      for (const Copy& c : copies_) {
        durable.written(c.temp.string());
        temps.emplace_back(c.rel, c.temp);
      }
      if (auto s = durable.on_disk(); !s) return fail(not_on_disk(s.error(), temps));
    }
    for (const Copy& c : copies_) {
      std::error_code ec;
      fs::rename(c.temp, c.target, ec);
      if (ec) return fail(fmt::format("Couldn't write {}: {}", c.rel, os_error_text(ec.value())));
      durable.named(c.target.string());
    }
    copies_.clear();
    if (folder_) {
      std::error_code ec;
      fs::remove_all(*folder_, ec);
      folder_.reset();
    }
    for (const auto& [rel, full] : kept) durable.stored(full.string());
    if (auto s = durable.on_disk(); !s) return fail(not_on_disk(s.error(), kept));
    return ok();
  }

 private:
  struct Copy {
    std::string rel, sha256;
    fs::path target, temp;
  };
  const Io& io_;
  fs::path copy_;
  std::optional<fs::path> folder_;
  std::vector<Copy> copies_;
};

// A. Who is this: the phone's hello.json, verified with the key it names.
struct Hello {
  std::string text;  // as the phone signed it, kept in the member copy
  nlohmann::json json;
  std::string shoot_id, member_id, device_id, device_key;
};

// The hello.json of `source`, signed by the key it names, naming a shoot and a member, and
// `expected_shoot` where the caller knows which shoot it means.
Result<Hello> read_hello(const fs::path& source, const std::optional<std::string>& expected_shoot) {
  auto text = read_utf8_text(source / "hello.json");
  if (!text) return fail("No hello.json: this folder hasn't been connected by a phone.");
  auto raw = nlohmann::json::parse(*text, nullptr, false);
  if (raw.is_discarded()) return fail("hello.json isn't readable.");
  Hello hello;
  hello.device_key = raw.is_object() ? text_member(raw, "deviceKey") : "";
  auto verified = verify_signed_json(*text, hello.device_key);
  if (!verified) return fail("hello.json: " + verified.error());
  hello.json = std::move(*verified);
  if (!hello.json.is_object()) return fail("hello.json doesn't name a shoot and a member.");
  hello.shoot_id = text_member(hello.json, "shootId");
  hello.member_id = text_member(hello.json, "memberId");
  hello.device_id = text_member(hello.json, "deviceId");
  if (!valid_id(hello.shoot_id) || !valid_id(hello.member_id) || hello.device_id.empty())
    return fail("hello.json doesn't name a shoot and a member.");
  // A member folder found in one shoot's shared folder, or a bundle added for one shoot, must
  // not write into another shoot's store.
  if (expected_shoot && *expected_shoot != hello.shoot_id)
    return fail(fmt::format("hello.json is for another shoot ({}).", hello.shoot_id));
  hello.text = std::move(*text);
  return hello;
}

// B. Which phone: its place in the member's devices, seen now, or why nothing of it is taken in
// (a removed phone, another key, a phone waiting for the user; a new phone that waits, or is
// removed with every other phone of the member, is recorded first).
Result<std::size_t> admit_phone(const fs::path& copy, MemberState& state, const Hello& hello, const std::string& now,
                                bool own_folder) {
  auto dev = std::ranges::find(state.devices, hello.device_id, &Device::deviceId);
  if (dev != state.devices.end()) {
    if (dev->blocked) return fail(fmt::format(kRemovedPhone, dev->device));
    if (dev->deviceKey != hello.device_key) return fail(fmt::format(kOtherKey, dev->device));
    dev->lastSeen = now;
    if (dev->pending) return fail(hold_new_phone(copy, state, *dev));
    return static_cast<std::size_t>(dev - state.devices.begin());
  }
  state.devices.push_back(Device{hello.device_id, hello.device_key, text_member(hello.json, "device", "A phone"),
                                 text_member(hello.json, "platform"), text_member(hello.json, "app"), now, now, false});
  dev = state.devices.end() - 1;
  // The member's first phone comes with the member when it is read from the member's own
  // folder (or paired by the user). Any other phone only says which member it belongs to,
  // which anyone who can write the shared folder can say (every crew pack holds every member
  // id): it waits for the user. A member whose every phone was removed keeps new ones out as
  // well. Crew online's record is no phone: days relayed before the first phone connects
  // leave that phone the first.
  const auto is_phone = [](const Device& d) { return d.deviceId != kRelayDeviceId; };
  if (!own_folder || std::any_of(state.devices.begin(), dev, is_phone)) {
    if (std::any_of(state.devices.begin(), dev, is_phone) &&
        std::all_of(state.devices.begin(), dev, [&](const Device& d) { return !is_phone(d) || d.blocked; })) {
      dev->blocked = true;
      MK_TRY(save_member_state(copy, state));
      return fail(fmt::format(kRemovedPhone, dev->device));
    }
    dev->pending = true;
    return fail(hold_new_phone(copy, state, *dev));
  }
  return state.devices.size() - 1;
}

// C. What the phone lists: its index.json, signed by the phone's key, for this shoot, member
// and phone; none when the phone has listed nothing yet.
struct PhoneIndex {
  std::string text;  // as the phone signed it, kept in the member copy
  nlohmann::json json;
  std::uint64_t seq = 0;
};

Result<std::optional<PhoneIndex>> read_index(const fs::path& source, const Hello& hello) {
  auto text = read_utf8_text(source / "index.json");
  if (!text) return std::optional<PhoneIndex>();
  auto verified = verify_signed_json(*text, hello.device_key);
  if (!verified) return fail("index.json: " + verified.error());
  PhoneIndex index{std::move(*text), std::move(*verified), 0};
  auto same = [&](const char* k, const std::string& want) {
    if (!index.json.is_object()) return false;
    auto it = index.json.find(k);
    return it != index.json.end() && it->is_string() && it->get<std::string>() == want;
  };
  if (!same("shootId", hello.shoot_id) || !same("memberId", hello.member_id) || !same("deviceId", hello.device_id))
    return fail("index.json is for a different shoot, member or phone.");
  index.seq = index_seq(index.json);
  return std::optional<PhoneIndex>(std::move(index));
}

// D. One listed file's content as the phone signed it, read from its folder (under its sealed
// name where the phone sealed it) and opened with the shoot key; or why the file is refused
// (the receipt names it and the intake goes on); or the read that stops the intake.
struct Refusal {
  std::string why;
};
using SignedContent = std::variant<std::string, Refusal>;

// Whether any folder or the file of `rel` below `source` is a link: whoever can write the
// shared folder could point one at a file of the user's, and the receipt would then tell them
// this computer holds its bytes.
bool through_a_link(const fs::path& source, const std::string& rel) {
  fs::path at = source;
  for (const auto& part : fs::path(rel)) {
    at /= part;
    std::error_code ec;
    const auto st = fs::symlink_status(at, ec);
    if (ec || st.type() == fs::file_type::not_found) return false;
    if (st.type() == fs::file_type::symlink) return true;
  }
  return false;
}

Result<SignedContent> read_signed_content(const fs::path& source, const IndexEntry& f,
                                          const std::optional<ShootKeyBytes>& key) {
  if (through_a_link(source, f.path) || through_a_link(source, f.path + ".enc")) return Refusal{"a link; left out"};
  // A phone stores every sealed body as "<path>.enc", flagged or not.
  fs::path from = source / f.path;
  const fs::path sealed = source / (f.path + ".enc");
  if ((f.enc && regular_file(sealed)) || (!regular_file(from) && regular_file(sealed))) from = sealed;
  std::uint64_t size = 0;
  if (!regular_file(from, &size)) return Refusal{"listed but not there yet"};
  if (size > kMaxFile) return Refusal{"too big"};
  auto content = read_regular_file(from.string(), kMaxFile);
  if (!content) {
    if (content.error().is(Kind::tooLarge)) return Refusal{"too big"};
    return fail(fmt::format("Couldn't read {}: {}", f.path, content.error().words()));
  }
  if (f.enc || (content->size() > 17 && content->starts_with("MKE1"))) {
    if (!key) return Refusal{"encrypted, and this computer doesn't hold the shoot key"};
    auto opened = decrypt_shoot_file(*content, *key);
    if (!opened) return Refusal{opened.error()};
    *content = std::move(opened->plain);
  }
  // Looked at again once read: a link put in meanwhile must not make its bytes ours.
  if (through_a_link(source, f.path) || through_a_link(source, f.path + ".enc")) return Refusal{"a link; left out"};
  if (sha256_hex(*content) != f.sha256) return Refusal{"doesn't match what the phone signed"};
  return SignedContent(std::move(*content));
}

// D. Each listed file: refused with its reason, found unchanged, or copied. The copies and
// the files found unchanged are on the drive when this returns (`durable` was opened before
// the first copy was written, so its flush answers a write the system failed on its own
// meanwhile): the phone may delete what `held` names once it is told, so `held` names only
// bytes this computer holds from this phone.
Status take_in_files(const fs::path& source, const fs::path& copy, const std::optional<ShootKeyBytes>& key,
                     const Io& io, const std::vector<IndexEntry>& files, const std::string& device_id,
                     const std::string& now, MemberState& state, MemberReceipt& receipt) {
  DurableFiles durable(io, copy.string());
  StagedCopies staged(io, copy);
  std::vector<std::pair<std::string, fs::path>> kept;
  // Every path held is a received one: a copy a crashed intake left (found unchanged) is
  // confirmed to the phone too, so it is kept when the phone stops listing it.
  const auto held = [&](const IndexEntry& f) {
    receipt.held.push_back(f.path);
    state.received.try_emplace(f.path, now);
    state.owner[f.path] = device_id;
    state.sha256[f.path] = f.sha256;
    state.gone.erase(f.path);
  };
  for (const auto& f : files) {
    auto refuse = [&](std::string_view why) { receipt.refused.push_back(fmt::format("{}: {}", f.path, why)); };
    if (!phone_path_allowed(f.path) || !is_hash_text(f.sha256)) {
      refuse("not a path Mavikord takes");
      continue;
    }
    // Another phone of the member delivered this path: its file stays as it is, and this
    // phone is not told it is held (its own file may be another picture).
    if (auto o = state.owner.find(f.path);
        o != state.owner.end() && o->second != device_id && o->second != kRelayDeviceId) {
      refuse("another phone of this member sent a file of this path; it stays as it was");
      continue;
    }
    const fs::path target = copy / f.path;
    if (staged.holds(f.path, f.sha256)) {
      ++receipt.unchanged;
      held(f);
      continue;
    }
    if (auto have = file_sha256(target); have && *have == f.sha256) {
      ++receipt.unchanged;
      kept.emplace_back(f.path, target);
      held(f);
      continue;
    }
    // Bytes this computer confirmed and the phone stopped listing may be the only ones left:
    // other bytes under that name are another file, never written over them.
    if (state.gone.contains(f.path)) {
      refuse("this computer holds an earlier file of this name that the phone no longer lists; rename it to send it");
      continue;
    }
    MK_ASSIGN(content, read_signed_content(source, f, key));
    if (const Refusal* r = std::get_if<Refusal>(&content)) {
      refuse(r->why);
      continue;
    }
    // A name that was a folder of earlier files (the phone's folder became a file) or a
    // folder that can't be made costs this one file, not the member's others.
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() == fs::file_type::directory) {
      fs::remove(target, ec);  // only when empty
      if (fs::exists(fs::symlink_status(target, ec))) {
        refuse("a folder of this name holds files received before");
        continue;
      }
    }
    // Its folder's name on the drive before the copy in it is held.
    if (auto d = durable.make_folder(target.parent_path().string()); !d) {
      const std::string folder = fs::path(f.path).parent_path().generic_string();
      refuse(fmt::format("Couldn't make the folder {}: {}", folder, d.error().words()));
      continue;
    }
    MK_TRY(staged.write(f.path, f.sha256, target, std::get<std::string>(content)));
    ++receipt.copied;
    held(f);
  }
  return staged.on_disk(durable, kept);
}

// E. The phone's deletions mirrored: what this phone no longer lists goes from the member copy
// (another device's files stay), with the temporaries of crashed writes below the mirrored
// folders and the copies of an intake that crashed before they took their names. A received
// path stays: the phone may have deleted it because this computer said it holds it, and the
// state marks it as no longer on the phone.
void mirror_deletions(const fs::path& copy, const std::vector<IndexEntry>& files, const std::string& device_id,
                      const std::string& now, MemberState& state) {
  std::error_code ec;
  std::set<std::string> listed;
  for (const auto& f : files) listed.insert(f.path);
  for (const char* sub : {"Days", "Photos", "Reports"}) {
    for (const auto& [rel, full] : list_member_files(copy / sub, sub)) {
      if (listed.contains(rel)) continue;
      if (auto o = state.owner.find(rel); o != state.owner.end() && o->second != device_id) continue;
      if (state.received.contains(rel)) {
        state.gone.try_emplace(rel, now);
        continue;
      }
      fs::remove(full, ec);
      state.received.erase(rel);
      state.owner.erase(rel);
      state.sha256.erase(rel);
    }
    remove_leftover_parts(copy / sub);
  }
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(copy, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(kPartPrefix)) leftovers.push_back(it->path());
  for (const auto& p : leftovers) fs::remove_all(p, ec);
}

// What `held` names, each path once with its bytes and first time, sorted.
std::vector<HeldFile> held_files(const MemberReceipt& receipt, const MemberState& state) {
  std::set<std::string> paths(receipt.held.begin(), receipt.held.end());
  std::vector<HeldFile> out;
  for (const auto& p : paths) {
    auto sha = state.sha256.find(p);
    auto at = state.received.find(p);
    out.push_back(HeldFile{p, sha != state.sha256.end() ? sha->second : "", at != state.received.end() ? at->second : ""});
  }
  return out;
}

// F. The intake recorded: the list's sequence and the time, the days the copy holds, the
// phone's hello.json and index.json, then the state.
Status record_intake(const fs::path& copy, const Hello& hello, const PhoneIndex& index, const std::string& now,
                     MemberState& state, MemberReceipt& receipt) {
  state.seq[hello.device_id] = index.seq;
  state.lastSync = now;
  auto days = days_subdir(copy);
  std::ranges::reverse(days);
  receipt.days = days;
  if (days.empty()) state.lastDay.reset();
  else state.lastDay = days.front();
  MK_TRY(write_file_locked((copy / "hello.json").string(), hello.text));
  MK_TRY(write_file_locked((copy / "index.json").string(), index.text));
  MK_TRY(save_member_state(copy, state));
  receipt.name = state.name;
  receipt.heldFiles = held_files(receipt, state);
  return ok();
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const MemberReceipt& r) {
  nlohmann::ordered_json j;
  j["shootId"] = r.shootId;
  j["memberId"] = r.memberId;
  j["name"] = r.name;
  j["device"] = r.device;
  j["copied"] = r.copied;
  j["unchanged"] = r.unchanged;
  j["refused"] = r.refused;
  j["days"] = r.days;
  j["held"] = r.held;
  if (r.note) j["note"] = *r.note;
  j["deviceId"] = r.deviceId;
  j["deviceKey"] = r.deviceKey;
  if (!r.folder.empty()) j["folder"] = r.folder;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const HeldFile& h : r.heldFiles)
    files.push_back(nlohmann::ordered_json{{"path", h.path}, {"sha256", h.sha256}, {"receivedAt", h.receivedAt}});
  j["heldFiles"] = std::move(files);
  return j;
}

std::vector<std::pair<std::string, fs::path>> list_member_files(const fs::path& folder, const std::string& prefix) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::error_code kind_ec;
    const auto st = it->symlink_status(kind_ec);
    if (kind_ec) continue;
    const std::string rel = prefix + "/" + name;
    if (st.type() == fs::file_type::directory) {
      auto below = list_member_files(it->path(), rel);
      std::ranges::move(below, std::back_inserter(out));
    } else {
      out.emplace_back(rel, it->path());
    }
  }
  return out;
}

Status replace_file_through_temporary(const fs::path& target, std::string_view bytes) {
  return replace_file_through_temporary(target.string(), bytes, kPartPrefix);
}

Result<MemberReceipt> ingest_member_folder(const std::optional<fs::path>& support, const fs::path& source,
                                           const std::optional<ShootKeyBytes>& key,
                                           const std::optional<std::string>& expected_shoot, const Io& io,
                                           const OwnFolderCheck& own_folder) {
  MK_ASSIGN(hello, read_hello(source, expected_shoot));
  bool own = true;
  if (own_folder) {
    auto checked = own_folder(hello.shoot_id, hello.member_id);
    if (!checked) return fail(std::move(checked).error());
    own = *checked;
  }
  auto copy = member_dir(support, hello.shoot_id, hello.member_id);
  if (!copy) return fail("Mavikord's own folder isn't available.");
  // The drive of Mavikord's own folder gone (unplugged, failing) is named, not just its error.
  if (auto made = make_folder_durably(io, copy->string()); !made)
    return fail(fmt::format("Couldn't make {}: {}", copy->string(), made.error().words()));

  // Two phones of one member, or a phone and the page, change one state.json: one at a time.
  auto held_lock = member_lock(*copy);
  MemberState state = load_member_state(*copy);
  state.memberId = hello.member_id;
  const std::string now = utc_now_text();

  MK_ASSIGN(device, admit_phone(*copy, state, hello, now, own));
  // Only a phone taken in names the member, and only one the store has no name for: a waiting
  // or removed one would otherwise rename them, and any phone that signs the member's id would
  // put its own name on their files.
  if (const std::string name = text_member(hello.json, "name"); !name.empty() && state.name.empty()) state.name = name;
  MemberReceipt receipt;
  receipt.shootId = hello.shoot_id;
  receipt.memberId = hello.member_id;
  receipt.name = state.name;
  receipt.device = state.devices[device].device;
  receipt.deviceId = hello.device_id;
  receipt.deviceKey = hello.device_key;

  MK_ASSIGN(index, read_index(source, hello));
  if (!index) {
    MK_TRY(save_member_state(*copy, state));
    MK_TRY(write_file_locked((*copy / "hello.json").string(), hello.text));
    receipt.note = "Connected; no files yet.";
    return receipt;
  }
  if (auto stored = state.seq.find(hello.device_id); stored != state.seq.end() && index->seq < stored->second) {
    receipt.note = fmt::format("Older than what's here already (seq {} < {}); nothing changed.", index->seq, stored->second);
    MK_TRY(save_member_state(*copy, state));
    return receipt;
  }

  const auto files = index_files(index->json);
  MK_TRY(take_in_files(source, *copy, key, io, files, hello.device_id, now, state, receipt));
  mirror_deletions(*copy, files, hello.device_id, now, state);
  MK_TRY(record_intake(*copy, hello, *index, now, state, receipt));
  return receipt;
}

}  // namespace mk
