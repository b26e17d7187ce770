#include "phone/phone_registry.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "common/app_files.h"
#include "common/atomic_write.h"
#include "common/keep_aside.h"
#include "common/strict_json.h"
#include "phone/phone_rules.h"
#include "platform/file_reads.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

// A record of every file a phone ever gave, about 80 bytes each.
constexpr std::uint64_t kSyncedStateLimit = 256ull << 20;

std::string token_account(std::string_view id) { return kPhoneTokenPrefix + std::string(id); }

enum class FileState { missing, whole, damaged };

struct Loaded {
  std::vector<Stored> phones;
  FileState state = FileState::missing;
  std::string path;                     // empty when the app data folder is unknown
  std::optional<std::string> store_error;  // a token the store couldn't read
  std::map<std::string, std::string> unread_tokens;  // phone id -> the store's sentence
  std::string bytes;                       // a damaged file's content, kept aside before a save
  std::optional<std::string> read_error;   // the file is there but couldn't be read
};

strict::Check read_phone_list(strict::Value v, std::vector<Stored>& out) {
  if (v->kind != strict::Kind::array) return strict::invalid_type(v, "a sequence");
  return strict::read_value(v, out);
}

Loaded read_phones(CredentialStore& store) {
  Loaded l;
  auto path = app_file_path(kPhonesFile);
  if (!path) {
    l.state = FileState::damaged;
    return l;
  }
  l.path = *path;
  std::error_code ec;
  if (!fs::exists(l.path, ec) && !ec) return l;
  auto text = load_app_file(kPhonesFile);
  if (!text || !*text) {
    l.state = FileState::damaged;
    if (!text) l.read_error = text.error();
    return l;
  }
  auto list = strict::from_text_with<std::vector<Stored>>(**text, read_phone_list);
  if (!list) {
    l.state = FileState::damaged;
    l.bytes = **text;
    return l;
  }
  l.state = FileState::whole;
  l.phones = std::move(*list);
  for (Stored& s : l.phones) {
    if (!s.token.empty()) continue;
    auto held = store.read(kPhoneTokenService, token_account(s.phone.id));
    if (!held) l.store_error = l.unread_tokens[s.phone.id] = held.error();
    else if (*held) s.token = **held;
  }
  return l;
}

// `sweep`: drop every "phone-token-" entry of a phone not in the list; otherwise only the
// entries of `removed`.
Status save_with(CredentialStore& store, const std::vector<Stored>& phones, bool sweep,
                 const std::set<std::string>& removed) {
  std::map<std::string, std::string> tokens;  // id -> the token to keep ("" removes)
  for (const Stored& s : phones) {
    auto& t = tokens[s.phone.id];
    if (!s.token.empty()) t = s.token;
  }
  for (const auto& [id, token] : tokens) {
    if (token.empty()) MK_TRY(store.remove(kPhoneTokenService, token_account(id)));
    else MK_TRY(store.write(kPhoneTokenService, token_account(id), token));
  }
  std::set<std::string> stale;
  if (sweep) {
    MK_ASSIGN(accounts, store.accounts(kPhoneTokenService, kPhoneTokenPrefix));
    for (const std::string& a : accounts) {
      std::string id = a.substr(std::string_view(kPhoneTokenPrefix).size());
      if (!tokens.contains(id)) stale.insert(id);
    }
  } else {
    for (const std::string& id : removed)
      if (!tokens.contains(id)) stale.insert(id);
  }
  for (const std::string& id : stale) MK_TRY(store.remove(kPhoneTokenService, token_account(id)));
  MK_ASSIGN(path, app_file_path(kPhonesFile));
  return write_file_locked(path, phones_file_text(phones));
}

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string phones_file_text(const std::vector<Stored>& phones) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Stored& s : phones) list.push_back(phone_json(s.phone));
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<Stored> load_phones(CredentialStore& store) { return read_phones(store).phones; }

Result<std::optional<Stored>> load_phone(CredentialStore& store, std::string_view id) {
  Loaded l = read_phones(store);
  auto it = std::ranges::find_if(l.phones, [&](const Stored& s) { return s.phone.id == id; });
  if (it == l.phones.end()) return std::optional<Stored>();
  if (auto unread = l.unread_tokens.find(it->phone.id); unread != l.unread_tokens.end()) return fail(unread->second);
  return std::optional<Stored>(std::move(*it));
}

Status save_phones(CredentialStore& store, const std::vector<Stored>& phones) {
  return save_with(store, phones, true, {});
}

Status update_phones(CredentialStore& store, const PhonesChange& change) {
  std::lock_guard lock(registry_lock());
  Loaded l = read_phones(store);
  // An entry that couldn't be read would be saved as an empty token, and its phone would
  // lose its pairing to a keyring that was merely locked.
  if (l.store_error) return fail(*l.store_error);
  std::set<std::string> before;
  for (const Stored& s : l.phones) before.insert(s.phone.id);
  std::vector<Stored> phones = l.phones;
  MK_ASSIGN(changed, change(phones));
  if (!changed) return ok();
  std::set<std::string> removed = before;
  for (const Stored& s : phones) removed.erase(s.phone.id);
  if (l.state == FileState::damaged) {
    // A phones.json that doesn't read still names every paired phone: its bytes are kept
    // aside before the save replaces it, and one that can't be read at all is never replaced.
    if (l.path.empty()) return fail("Couldn't find the app data folder for phones.json.");
    if (l.read_error) return fail(fmt::format("Couldn't read {}: {}", l.path, *l.read_error));
    MK_TRY(keep_aside_copy(l.path, l.bytes, "phone list"));
    return save_with(store, phones, false, removed);
  }
  return save_with(store, phones, l.state == FileState::whole || l.state == FileState::missing, removed);
}

std::optional<fs::path> phone_phones_dir(const std::optional<fs::path>& support, std::string_view id) {
  if (!support || support->empty() || !is_phone_id(id)) return std::nullopt;
  return *support / "field-phones" / std::string(id);
}

SyncedState load_synced_state(const fs::path& phone_dir) {
  // Read as a regular file only: a FIFO put in its place would hang the sync.
  auto text = read_regular_file((phone_dir / ".synced.json").string(), kSyncedStateLimit);
  if (!text) return {};
  auto tree = strict::parse(*text);
  if (!tree || tree->kind != strict::Kind::object) return {};
  SyncedState state;
  for (std::size_t i = 0; i < tree->keys.size(); ++i) {
    const strict::Node& v = tree->items[i];
    if (v.kind != strict::Kind::array || v.items.size() != 2) return {};
    for (const strict::Node& n : v.items)
      if (n.kind != strict::Kind::integer || n.negative) return {};
    state[tree->keys[i]] = {v.items[0].magnitude, v.items[1].magnitude};
  }
  return state;
}

Status save_synced_state(const fs::path& phone_dir, const SyncedState& state) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [path, sm] : state) j[path] = {sm.first, sm.second};
  return write_file_locked((phone_dir / ".synced.json").string(),
                           j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::vector<std::string> removed_phone_paths(const SyncedState& state, const std::vector<ListingEntry>& listing) {
  std::unordered_set<std::string_view> listed;
  listed.reserve(listing.size());
  for (const ListingEntry& e : listing) listed.insert(e.path);
  std::vector<std::string> gone;
  for (const auto& [path, sm] : state)
    if (!path.starts_with("Places/") && !listed.contains(path)) gone.push_back(path);
  std::ranges::sort(gone);  // the map's order already is byte order; kept explicit
  return gone;
}

std::vector<PhoneRow> phone_rows(CredentialStore& store, const std::optional<fs::path>& support) {
  std::vector<PhoneRow> rows;
  Loaded l = read_phones(store);
  for (const Stored& s : l.phones) {
    PhoneRow r{s.phone, !s.token.empty(), 0, std::nullopt};
    // A token the keyring wouldn't give is not a token the phone took back: told "pair again",
    // the user would pair a phone that still knows this computer.
    if (auto unread = l.unread_tokens.find(s.phone.id); unread != l.unread_tokens.end()) {
      r.paired = true;
      r.keyring = unread->second;
    }
    if (auto dir = phone_phones_dir(support, s.phone.id)) r.days = days_subdir(*dir).size();
    rows.push_back(std::move(r));
  }
  return rows;
}

Status phone_forget(CredentialStore& store, const std::optional<fs::path>& support, const std::string& id) {
  MK_TRY(update_phones(store, [&](std::vector<Stored>& phones) -> Result<bool> {
    std::erase_if(phones, [&](const Stored& s) { return s.phone.id == id; });
    return true;  // written even when nothing was removed
  }));
  if (auto dir = phone_phones_dir(support, id)) {
    // remove_all takes links for what they are and never walks into what they point to.
    std::error_code ec;
    fs::remove_all(*dir, ec);
  }
  return ok();
}

}  // namespace mk
