#include "phone_sync/phone_sync.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crew/field_services.h"
#include "crew/member_intake.h"
#include "crew/member_store.h"
#include "crew/shoot_cards.h"
#include "crew/shoot_keys.h"
#include "crew/shoot_members.h"
#include "history/card_log.h"
#include "history/history_index.h"
#include "history/history_row.h"
#include "phone/phone_client.h"
#include "phone/phone_find.h"
#include "phone/phone_pull.h"
#include "phone/phone_registry.h"
#include "phone/phone_texts.h"
#include "phone_sync/phone_proof.h"
#include "phone_sync/phone_push.h"
#include "phone_sync/sync_texts.h"
#include "platform/folders.h"

namespace mk {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string format_text(const char* pattern, const auto&... args) { return fmt::format(fmt::runtime(pattern), args...); }

std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

bool success(long status) { return status >= 200 && status <= 299; }

// The receipt body for one phone: the member, the phone, and each path held from it with the
// SHA-256 of the bytes held and the time it first arrived.
nlohmann::json received_body(const MemberReceipt& receipt) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const HeldFile& h : receipt.heldFiles) pairs.emplace_back(h.path, h.receivedAt);
  nlohmann::json body = build_received_body(receipt.shootId, pairs);
  for (std::size_t i = 0; i < receipt.heldFiles.size(); ++i) body["paths"][i]["sha256"] = receipt.heldFiles[i].sha256;
  body["memberId"] = receipt.memberId;
  body["deviceId"] = receipt.deviceId;
  return body;
}

// A card row as the phone takes it, keys in the order written here.
ordered_json card_row_json(const CardLogEntry& e) {
  ordered_json j;
  j["label"] = e.label;
  j["state"] = e.state;
  j["time"] = e.time;
  j["roll"] = e.roll;
  j["copies"] = e.copies;
  j["files"] = e.files;
  if (e.volumeSerial) j["volumeSerial"] = *e.volumeSerial;
  if (e.evidence) {
    each_evidence_field(
        [&j](std::string_view key, const std::optional<std::string>& value, auto) {
          if (value) j[std::string(key)] = *value;
        },
        *e.evidence);
  }
  return j;
}

HttpRequest json_request(std::string method, const std::string& url, std::string body, const std::string& token) {
  HttpRequest req(std::move(method), url);
  req.header("Content-Type", "application/json");
  req.secret_header("Authorization", "Bearer " + token);
  req.body(std::move(body));
  return req;
}

// One change to this phone's record alone; a record gone meanwhile (forgotten) is left gone.
Status update_this_phone(CredentialStore& store, const std::string& id, const std::function<bool(Stored&)>& change) {
  return update_phones(store, [&](std::vector<Stored>& phones) -> Result<bool> {
    auto it = std::ranges::find_if(phones, [&](const Stored& s) { return s.phone.id == id; });
    if (it == phones.end()) return false;
    return change(*it);
  });
}

class SyncRun {
 public:
  SyncRun(const SyncPlaces& places, Stored record, fs::path dir, HttpClient client)
      : places_(places), record_(std::move(record)), dir_(std::move(dir)), client_(std::move(client)),
        label_(record_.phone.name.empty() ? record_.phone.device : record_.phone.name) {}

  Result<PhoneSyncResult> run() {
    auto pulled = attempt();
    if (!pulled && pulled.error().is(Kind::unreachable)) {
      MK_TRY(follow_a_move(pulled));
    }
    if (!pulled) {
      if (pulled.error().is(Kind::tokenRefused)) return refused_token();
      return fail(std::move(pulled).error());
    }
    PhoneSyncResult result = std::move(*pulled);
    if (push_.shoot && push_.standing != DeviceStanding::blocked) take_in(result);
    send_card_log();
    result.shoot_notes = std::move(notes_);
    MK_TRY(mark_synced());
    return result;
  }

 private:
  std::string base() const { return phone_base_url(record_.phone.host, record_.phone.port); }

  PushPlaces push_places() const {
    return {places_.secrets, places_.folders.support_dir(), dir_, places_.relay_default_url, proven_key_};
  }

  // The phone's proof, the push and the pull at the record's address. An address where the
  // phone doesn't prove itself is one it may have moved from; nothing went there, the token
  // least of all.
  Result<PhoneSyncResult> attempt() {
    notes_.clear();
    push_ = {};
    proven_key_.clear();
    auto proof = prove_paired_phone(client_, base(), record_.phone.id, record_.token, label_);
    if (!proof)
      return fail({format_text(phone_text::kCouldntReach, label_, proof.error().words()), Kind::unreachable});
    proven_key_ = std::move(proof->device_key);
    push_ = push_shoot_to_phone(client_, base(), record_.token, push_places(), notes_);
    return pull_phone_files(client_, base(), record_.token, dir_, label_);
  }

  // The phone may have moved. A new port on its host is followed once the app there names this
  // phone; a new host is only reported: announcements are unauthenticated, and following one
  // would hand the token, key and relay secret to whoever made it.
  Status follow_a_move(Result<PhoneSyncResult>& pulled) {
    auto found = places_.browse ? places_.browse(3.0f) : find_phones(3.0f);
    if (!found) return ok();
    auto it = std::ranges::find_if(*found, [&](const FoundPhone& f) { return f.id == record_.phone.id; });
    if (it == found->end() || (it->host == record_.phone.host && it->port == record_.phone.port)) return ok();
    if (it->host != record_.phone.host)
      return fail(format_text(sync_text::kMovedHost, label_, record_.phone.host, it->host, it->port));
    if (auto moved = check_phone_identity(client_, phone_base_url(it->host, it->port), record_.phone.id); !moved)
      return ok();
    record_.phone.port = it->port;
    moved_ = true;
    (void)save_address();  // saved again at the end
    pulled = attempt();
    return ok();
  }

  Status save_address() {
    return update_this_phone(places_.store, record_.phone.id, [this](Stored& s) {
      bool changed = s.phone.host != record_.phone.host || s.phone.port != record_.phone.port;
      s.phone.host = record_.phone.host;
      s.phone.port = record_.phone.port;
      return changed;
    });
  }

  Result<PhoneSyncResult> refused_token() {
    // Only the token this run used: a pairing made meanwhile brought a new one that works.
    MK_TRY(update_this_phone(places_.store, record_.phone.id, [this](Stored& s) {
      if (s.token != record_.token) return false;
      s.token.clear();
      return true;
    }));
    return fail(format_text(sync_text::kForgotUs, label_));
  }

  void take_in(PhoneSyncResult& result) {
    const PhoneShoot& shoot = *push_.shoot;
    const auto support = places_.folders.support_dir();
    std::optional<ShootKeyBytes> key;
    if (auto held = load_shoot_key(places_.secrets, shoot.shoot_id)) key = held->bytes;
    std::error_code ec;
    if (!fs::is_regular_file(dir_ / "hello.json", ec)) return;
    // The phone's files are taken in only as the device it proved: a copy of another member's
    // folder would otherwise be taken in, and that member's received list sent back for it.
    auto device = keep_phone_device(dir_, shoot.shoot_id, proven_key_);
    if (!device) {
      notes_.push_back(format_text(sync_text::kShootFiles, device.error()));
      return;
    }
    if (!*device || served_phone_device(dir_, shoot.shoot_id) != *device) {
      notes_.push_back(format_text(sync_text::kNotItsOwnFiles, label_));
      return;
    }
    auto receipt = ingest_member_folder(support, dir_, key);
    if (!receipt) {
      notes_.push_back(format_text(sync_text::kShootFiles, receipt.error()));
      return;
    }
    const bool known =
        phone_device_standing(support, dir_, shoot.shoot_id, proven_key_).standing == DeviceStanding::known;
    if (push_.secrets_held && known) push_held_secrets(client_, base(), record_.token, push_places(), shoot, notes_);
    // What this computer holds from this phone, with the bytes' checksum, and nothing else:
    // not what another phone of the member sent, nor a path whose new bytes were refused; and
    // only to the member's own phone, proven in this run. Sent after every intake that read a
    // list, an empty one too: after the member was forgotten it tells the phone what is held now.
    if (known && !receipt->note) {
      const std::string body = received_body(*receipt).dump();
      auto answer = send_once_detailed(client_, json_request("POST", base() + "/v1/received", body, record_.token),
                                       phone_local_only(kPhoneRequestLimit));
      if (!answer) notes_.push_back(format_text(sync_text::kReceiptNotSent, phone_connect_error(answer.error())));
      else if (!success(answer->status()) && answer->status() != 404)
        notes_.push_back(phone_answer_error(*answer, sync_text::kReceiptRefused));
    }
    result.shoot = to_ordered_json(*receipt);
  }

  void send_card_log() {
    auto folder = offloads_folder(places_.folders);
    if (!folder) return;
    auto rows = card_log_rows(*folder);
    if (rows.empty()) return;
    ordered_json body;
    body["cards"] = ordered_json::array();
    for (const CardLogEntry& e : rows) body["cards"].push_back(card_row_json(e));
    body["from"] = format_text(sync_text::kCardLogFrom, computer_name());
    body["version"] = 1;
    auto answer = send_once_detailed(client_, json_request("PUT", base() + "/v1/offloads", body.dump(), record_.token),
                                     phone_local_only(kPhoneRequestLimit));
    if (!answer) notes_.push_back(format_text(sync_text::kCardLogNotSent, phone_connect_error(answer.error())));
    else if (!success(answer->status()) && answer->status() != 404)
      notes_.push_back(format_text(sync_text::kCardLogNotSent, phone_answer_error(*answer, sync_text::kCardLogRefused)));
  }

  Status mark_synced() {
    const std::uint64_t at = now_seconds();
    return update_this_phone(places_.store, record_.phone.id, [&](Stored& s) {
      if (moved_) {
        s.phone.host = record_.phone.host;
        s.phone.port = record_.phone.port;
      }
      s.phone.synced = at;
      return true;
    });
  }

  const SyncPlaces& places_;
  Stored record_;
  fs::path dir_;
  HttpClient client_;
  std::string label_;
  std::vector<std::string> notes_;
  PushOutcome push_;
  std::string proven_key_;  // the device key the phone proved in this attempt; empty: none
  bool moved_ = false;
};

}  // namespace

Result<PhoneSyncResult> run_phone_sync(const SyncPlaces& places, const std::string& id) {
  // A token the keyring can't give now (locked, not answering) is still the phone's: asking
  // the user to pair again would be the wrong cure.
  auto phone = load_phone(places.store, id);
  if (!phone) return fail(format_text(sync_text::kTokenUnreadable, phone.error()));
  if (!*phone) return fail(sync_text::kNotPairedHere);
  if ((*phone)->token.empty()) return fail(sync_text::kPairAgain);
  auto dir = phone_phones_dir(places.folders.support_dir(), id);
  if (!dir) return fail(sync_text::kNoOwnFolder);
  MK_ASSIGN(client, phone_http_client());
  return SyncRun(places, std::move(**phone), std::move(*dir), std::move(client)).run();
}

}  // namespace mk
