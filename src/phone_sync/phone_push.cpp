/*
 * Asks a paired phone which shoot it is on, works out which device of that shoot it is, and hands
 * it what that standing allows. A blocked device gets nothing, an unknown one only the pack, and a
 * known one the key and relay secret as well. The standing comes from the key the phone proved,
 * the device kept in its folder or named by its hello.json, and the member records on disk.
 * Nothing here runs the proof, yet each request carries the token, so callers must have proved the
 * phone first and put the resulting key in PushPlaces::proven_key.
 */
#include "phone_sync/phone_push.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/atomic_write.h"
#include "common/base64.h"
#include "crew/member_store.h"
#include "crew/relay_phone.h"
#include "crew/shoot_id.h"
#include "crew/shoot_keys.h"
#include "crew/shoot_packs.h"
#include "crew/signed_files.h"
#include "phone/phone_client.h"
#include "phone_sync/sync_texts.h"
#include "platform/file_reads.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

// A hello.json is a handful of members.
constexpr std::uint64_t kHelloLimit = 65536;
// A few members per shoot the phone was ever on.
constexpr std::uint64_t kKeptLimit = 1024 * 1024;
// The device the phone first proved in each shoot, beside what the pull takes: no path the
// phone lists begins with ".", so the phone can't write it.
constexpr const char* kKeptDevices = ".shoot-devices.json";
// Packs are bounded where they are stored; this only keeps a damaged file from filling memory.
constexpr std::uint64_t kPackReadLimit = 512ull * 1024 * 1024;

// The patterns are named constants picked at the call, so they are marked as runtime formats and
// not checked while compiling.
std::string format_text(const char* pattern, const auto&... args) { return fmt::format(fmt::runtime(pattern), args...); }

std::string text_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Exactly one of the two is set: `answer` for any HTTP status, refusals included, `failure` when
// no answer came. Callers test `answer` first and may then read `failure` without a check.
struct Sent {
  std::optional<HttpResponse> answer;
  std::optional<HttpSendFailure> failure;
};

// The one place where the bearer header is added, so the builders of requests need not handle the
// token.
Sent send(const HttpClient& client, HttpRequest req, const std::string& token, std::chrono::milliseconds limit) {
  req.secret_header("Authorization", "Bearer " + token);
  auto answer = send_once_detailed(client, std::move(req), phone_local_only(limit));
  if (!answer) return {std::nullopt, answer.error()};
  return {std::move(*answer), std::nullopt};
}

HttpRequest put_json(const std::string& url, const std::string& body) {
  HttpRequest req("PUT", url);
  req.header("Content-Type", "application/json");
  req.body(body);
  return req;
}

bool success(long status) { return status >= 200 && status <= 299; }

// Any failure, from no connection to an answer that doesn't parse, is the same none, and the push
// then ends without a note. The shoot id is checked here because later steps use it to look up
// folders and keys on this computer.
std::optional<PhoneShoot> ask_shoot(const HttpClient& client, const std::string& base_url, const std::string& token) {
  Sent s = send(client, HttpRequest::get(base_url + "/v1/shoot"), token, kPhoneRequestLimit);
  if (!s.answer || !success(s.answer->status())) return std::nullopt;
  auto body = read_phone_answer(*s.answer, kDefaultCap);
  if (!body) return std::nullopt;
  auto shoot = strict::from_text<PhoneShoot>(*body);
  if (!shoot || !valid_shoot_id(shoot->shoot_id)) return std::nullopt;
  return std::move(*shoot);
}

// The key's bytes go as base64. The ordered type writes members in the order they are added, so
// the order of these lines is the order on the wire.
std::string key_body(const ShootKey& key, const std::string& shoot_id) {
  // Members in ascending key order, as the app reads them.
  nlohmann::ordered_json j;
  j["key"] = base64_encode(std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
  j["keyVersion"] = key.version;
  j["shootId"] = shoot_id;
  return j.dump();
}

void send_key(const HttpClient& client, const std::string& base_url, const std::string& token, const PhoneShoot& shoot,
              const ShootKey& key, std::vector<std::string>& notes) {
  // A phone at version 3 is left alone when this computer holds 3 or 2, and gets the key when it
  // holds 4. Without a key its version number is ignored. Repeated syncs therefore send nothing
  // and add no note.
  if (shoot.has_key && shoot.key_version >= key.version) return;
  Sent s = send(client, put_json(base_url + "/v1/shoot-key", key_body(key, shoot.shoot_id)), token, kPhoneRequestLimit);
  if (!s.answer) notes.push_back(format_text(sync_text::kKeyNotSent, phone_connect_error(*s.failure)));
  else if (success(s.answer->status())) notes.push_back(format_text(sync_text::kKeySent, key.version));
  else notes.push_back(phone_answer_error(*s.answer, sync_text::kKeyRefused));
}

// Sends the relay secret unless the shoot is open, this computer has no relay body for it, or the
// phone already reports the same relay id. That comparison keeps a repeated sync quiet.
void send_relay(const HttpClient& client, const std::string& base_url, const std::string& token, const PushPlaces& places,
                const PhoneShoot& shoot, std::vector<std::string>& notes) {
  if (shoot.level == "open") return;
  // An empty URL calls the shorter overload, so that the crew relay setting applies rather than an
  // empty address.
  auto relay = places.relay_default_url.empty() ? crew_relay_phone_body(places.secrets, shoot.shoot_id)
                                                : crew_relay_phone_body(places.secrets, shoot.shoot_id, places.relay_default_url);
  if (!relay || shoot.relay_id == relay->relayId) return;
  Sent s = send(client, put_json(base_url + "/v1/crew-relay", relay->body.dump()), token, kPhoneRequestLimit);
  if (!s.answer) notes.push_back(format_text(sync_text::kRelayNotSent, phone_connect_error(*s.failure)));
  else if (success(s.answer->status())) notes.push_back(format_text(sync_text::kRelaySent, relay->relayId.substr(0, 6)));
  else if (s.answer->status() != 404) notes.push_back(phone_answer_error(*s.answer, sync_text::kRelayRefused));
}

// Sends the stored pack without asking what the phone already holds, so it goes out at every push.
// No pack, or one that can't be read within the limit, is no error and leaves no note.
void send_pack(const HttpClient& client, const std::string& base_url, const std::string& token, const PushPlaces& places,
               const PhoneShoot& shoot, std::vector<std::string>& notes) {
  auto path = load_shoot_pack(places.support, shoot.shoot_id);
  if (!path) return;
  auto bytes = read_regular_file(path->string(), kPackReadLimit);
  if (!bytes) return;
  HttpRequest req("PUT", base_url + "/v1/pack");
  req.header("Content-Type", "application/vnd.mavikord.pack+json");
  req.body(std::move(*bytes));
  // A pack can be far larger than the small JSON bodies, so it gets 120 s instead of
  // kPhoneRequestLimit.
  Sent s = send(client, std::move(req), token, std::chrono::seconds(120));
  if (!s.answer) notes.push_back(format_text(sync_text::kPackNotSent, phone_connect_error(*s.failure)));
  else if (success(s.answer->status())) notes.push_back(sync_text::kPackSent);
  else notes.push_back(phone_answer_error(*s.answer, sync_text::kPackRefused));
}

}  // namespace

// The file is one JSON object with a member per shoot id. A missing or damaged file, or an entry
// lacking any of the three texts, counts as nothing kept.
std::optional<ShootDevice> kept_phone_device(const fs::path& phone_dir, const std::string& shoot_id) {
  auto text = read_regular_file((phone_dir / kKeptDevices).string(), kKeptLimit);
  if (!text) return std::nullopt;
  auto all = nlohmann::json::parse(*text, nullptr, false);
  if (all.is_discarded() || !all.is_object()) return std::nullopt;
  auto it = all.find(shoot_id);
  if (it == all.end() || !it->is_object()) return std::nullopt;
  ShootDevice d{text_member(*it, "memberId"), text_member(*it, "deviceId"), text_member(*it, "deviceKey")};
  if (d.memberId.empty() || d.deviceId.empty() || d.deviceKey.empty()) return std::nullopt;
  return d;
}

// The signature is checked with the key the file itself names. That shows the file is whole and
// was signed by that key's holder, not that this phone is the holder; callers compare the key with
// the proven one for that.
std::optional<ShootDevice> served_phone_device(const fs::path& phone_dir, const std::string& shoot_id) {
  auto text = read_regular_file((phone_dir / "hello.json").string(), kHelloLimit);
  if (!text) return std::nullopt;
  auto raw = nlohmann::json::parse(*text, nullptr, false);
  if (raw.is_discarded() || !raw.is_object()) return std::nullopt;
  const std::string device_key = text_member(raw, "deviceKey");
  // The members below are read from the verified document, not from `raw`, which serves only to
  // find the key. A hello.json for another shoot is none here, however well it is signed.
  auto hello = verify_signed_json(*text, device_key);
  if (!hello || !hello->is_object() || text_member(*hello, "shootId") != shoot_id) return std::nullopt;
  ShootDevice d{text_member(*hello, "memberId"), text_member(*hello, "deviceId"), device_key};
  if (d.memberId.empty() || d.deviceId.empty()) return std::nullopt;
  return d;
}

// The first proven device wins for good: once an entry exists, it is returned without looking at
// hello.json or at `proven_key`. None is a normal result, and the file is then left untouched.
Result<std::optional<ShootDevice>> keep_phone_device(const fs::path& phone_dir, const std::string& shoot_id,
                                                     const std::string& proven_key) {
  if (auto kept = kept_phone_device(phone_dir, shoot_id)) return kept;
  auto served = served_phone_device(phone_dir, shoot_id);
  // Another phone's hello.json, copied byte for byte, is signed as well as that phone's own:
  // only the key the phone proved now makes the device its own.
  if (!served || proven_key.empty() || served->deviceKey != proven_key) return std::optional<ShootDevice>();
  // Starts from what the file already holds, so keeping a device for one shoot preserves the
  // entries of the others. Content that can't be read as an object is replaced by a fresh one.
  nlohmann::json all = nlohmann::json::object();
  if (auto text = read_regular_file((phone_dir / kKeptDevices).string(), kKeptLimit)) {
    auto old = nlohmann::json::parse(*text, nullptr, false);
    if (!old.is_discarded() && old.is_object()) all = std::move(old);
  }
  all[shoot_id] = {{"memberId", served->memberId}, {"deviceId", served->deviceId}, {"deviceKey", served->deviceKey}};
  MK_TRY(write_file_locked((phone_dir / kKeptDevices).string(), all.dump(2)));
  return served;
}

// Looks for a reason to block first, by the proven key and then by the device, and only afterwards
// for grounds to call the phone known. Whatever can't be settled, such as a missing member folder
// or a device not in the records, ends as unknown, which withholds the secrets.
PhoneDevice phone_device_standing(const std::optional<fs::path>& support, const fs::path& phone_dir,
                                  const std::string& shoot_id, const std::string& proven_key) {
  // A removed phone is removed whatever it now says it is: the key it proves is the one thing
  // it can't borrow from another member's files.
  if (!proven_key.empty()) {
    if (auto shoot = shoot_dir(support, shoot_id)) {
      std::error_code ec;
      // The error_code forms don't throw; a folder that can't be listed ends the loop, and the
      // check by device below still runs.
      for (fs::directory_iterator it(*shoot, ec), end; !ec && it != end; it.increment(ec)) {
        // Only entries whose names are valid ids are read as members.
        if (!valid_id(it->path().filename().string())) continue;
        const MemberState state = load_member_state(it->path());
        for (const Device& d : state.devices)
          if (d.blocked && d.deviceKey == proven_key) return {DeviceStanding::blocked, d.device};
      }
    }
  }
  // The kept device comes before hello.json, so a phone can't shed a blocked identity by serving
  // another file.
  auto device = kept_phone_device(phone_dir, shoot_id);
  if (!device) {
    device = served_phone_device(phone_dir, shoot_id);
    // A served device counts only when its key is the proven one. The kept device isn't dropped on
    // a mismatch: its block must still be found below, and the last test turns a differing key
    // into unknown.
    if (device && device->deviceKey != proven_key) device.reset();
  }
  if (!device) return {};
  auto folder = member_dir(support, shoot_id, device->memberId);
  if (!folder) return {};
  const MemberState state = load_member_state(*folder);
  auto dev = std::ranges::find(state.devices, device->deviceId, &Device::deviceId);
  if (dev == state.devices.end()) return {};
  // Tested before the keys are compared, so a removed device stays blocked even when the phone
  // proves another key or none.
  if (dev->blocked) return {DeviceStanding::blocked, dev->device};
  // A phone still waiting to be accepted gets no key or secret: it may not be the member's.
  // Nor does one that proves another key than the device it is: it isn't that device now.
  if (dev->pending || dev->deviceKey != device->deviceKey || proven_key != device->deviceKey)
    return {DeviceStanding::unknown, dev->device};
  return {DeviceStanding::known, dev->device};
}

// The order matters: the shoot's id is needed for the standing, and the standing decides every
// later step. A step that fails adds a note and the next one still runs.
PushOutcome push_shoot_to_phone(const HttpClient& client, const std::string& base_url, const std::string& token,
                                const PushPlaces& places, std::vector<std::string>& notes) {
  PushOutcome out;
  out.shoot = ask_shoot(client, base_url, token);
  if (!out.shoot) return out;
  const PhoneShoot& shoot = *out.shoot;
  const PhoneDevice device = phone_device_standing(places.support, places.phone_dir, shoot.shoot_id, places.proven_key);
  out.standing = device.standing;
  if (device.standing == DeviceStanding::blocked) {
    // The recorded name may be empty, and the sentence then needs some other subject.
    notes.push_back(format_text(sync_text::kDeviceBlocked, device.device.empty() ? std::string("The phone") : device.device));
    return out;
  }
  const bool known = device.standing == DeviceStanding::known;
  if (shoot.level == "locked") {
    auto key = load_shoot_key(places.secrets, shoot.shoot_id);
    // This note is added whatever the standing is, since a missing key is this computer's own
    // lack. With a key but an unknown device, nothing is said and `secrets_held` reports it.
    if (!key) notes.push_back(sync_text::kLockedNoKey);
    else if (known) send_key(client, base_url, token, shoot, *key, notes);
  }
  if (known) send_relay(client, base_url, token, places, shoot, notes);
  // Set for any unknown device, even in an open shoot, where push_held_secrets then finds nothing
  // to send.
  out.secrets_held = !known;
  // Sent to unknown devices too; only a blocked one has already returned above.
  send_pack(client, base_url, token, places, shoot, notes);
  return out;
}

// Doesn't look at the standing itself: the caller must have found the device known since the first
// push. `shoot` is the phone's earlier answer, so its key version and relay id are as they were
// then. A locked shoot without a key adds no note here, as push_shoot_to_phone has already told
// it.
void push_held_secrets(const HttpClient& client, const std::string& base_url, const std::string& token,
                       const PushPlaces& places, const PhoneShoot& shoot, std::vector<std::string>& notes) {
  if (shoot.level == "locked")
    if (auto key = load_shoot_key(places.secrets, shoot.shoot_id)) send_key(client, base_url, token, shoot, *key, notes);
  send_relay(client, base_url, token, places, shoot, notes);
}

}  // namespace mk
