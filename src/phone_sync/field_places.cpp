/*
 * Puts one client's GeoJSON text in the field folder, in the paired phones' folders on this
 * computer and on the phones themselves. The name and text are checked first, so a refused call
 * writes nothing. The field folder's copy comes next, and an error there ends the call before any
 * phone is contacted. Phones then follow in the order load_phones gives them, and each one's
 * outcome lands in the result instead of stopping the loop.
 */
#include "phone_sync/field_places.h"

#include <system_error>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "common/json_error_text.h"
#include "common/text.h"
#include "phone/phone_client.h"
#include "phone/phone_registry.h"
#include "phone/phone_rules.h"
#include "phone_sync/field_folder.h"
#include "phone_sync/phone_proof.h"
#include "phone_sync/sync_texts.h"
#include "platform/sys_error.h"

namespace mk {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Handed to the PUT alone; the POST of the proof before it runs under kPhoneRequestLimit.
constexpr std::chrono::seconds kPlacesLimit{60};

// Gives none when the phone took the document, else the sentence to show for it. A failed proof
// returns before the request that carries the token is even built.
std::optional<std::string> send_places(const HttpClient& client, const Stored& s, const std::string& name,
                                       const std::string& geojson) {
  const std::string base = phone_base_url(s.phone.host, s.phone.port);
  // The address may belong to another phone by now, or to a device that says this one's
  // identifier: the phone proves itself before the token goes there.
  if (auto proof = prove_paired_phone(client, base, s.phone.id, s.token); !proof) return proof.error().words();
  // clean_place_name keeps spaces and non-ASCII letters, which can't stand raw in a URL, so the
  // name is escaped here, while the files on disk use it as it is.
  HttpRequest req("PUT", fmt::format("{}/v1/files/Places/{}.geojson", base, escape_url_path(name)));
  req.secret_header("Authorization", "Bearer " + s.token);
  req.header("Content-Type", "application/geo+json");
  req.body(geojson);
  auto answer = send_once_detailed(client, std::move(req), phone_local_only(kPlacesLimit));
  if (!answer) return phone_connect_error(answer.error());
  const long status = answer->status();
  if (status == 401 || status == 403) return std::string(sync_text::kPlacesNotPaired);
  if (status >= 200 && status <= 299) return std::nullopt;
  return phone_answer_error(*answer, sync_text::kPlacesRefused);
}

}  // namespace

// "path" is left out when no field folder copy was made, but "phones" is there even when empty.
// "error" appears only beside an "ok" of false.
ordered_json places_push_json(const PlacesPushResult& r) {
  ordered_json j;
  if (r.path) j["path"] = *r.path;
  j["phones"] = ordered_json::array();
  for (const PlacesPhoneResult& p : r.phones) {
    ordered_json one;
    one["device"] = p.device;
    one["ok"] = !p.error;
    if (p.error) one["error"] = *p.error;
    j["phones"].push_back(std::move(one));
  }
  return j;
}

// Works on code points, so a letter of several bytes stays whole. "A/B: Süd " becomes "A-B- Süd":
// the slash and the colon turn into dashes, and the trim comes last. Blank text gives "", while
// "//" gives "--", which is not empty.
std::string clean_place_name(std::string_view client) {
  std::string out;
  for (char32_t cp : utf8_code_points(client)) {
    bool keep = is_unicode_alphabetic(cp) || is_unicode_number(cp) || cp == U' ' || cp == U'-' || cp == U'_';
    append_utf8(out, keep ? cp : U'-');
  }
  return std::string(trim_unicode_white_space(out));
}

Result<PlacesPushResult> write_field_places(CredentialStore& store, const std::optional<fs::path>& support,
                                            const std::string& client, const std::string& geojson) {
  const std::string name = clean_place_name(client);
  if (name.empty()) return fail(sync_text::kClientNeedsName);
  try {
    // Parsed only to check the syntax; what is written and sent is the caller's text byte for
    // byte, not a re-serialised copy.
    const auto parsed = nlohmann::json::parse(geojson);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format(fmt::runtime(sync_text::kNotGeoJson), json_error_text(e.what())));
  }
  // Before any write: a name the phone would refuse must not leave a field-folder copy behind
  // a command that reports failure.
  const std::string file = name + ".geojson";
  if (!phone_path_allowed("Places/" + file)) return fail(sync_text::kClientNeedsPlainName);

  PlacesPushResult result;
  if (auto folder = field_folder_default()) {
    const fs::path places = *folder / "Places";
    std::error_code ec;
    // A folder that already exists is no error here.
    fs::create_directories(places, ec);
    if (ec) return fail(os_error_text(ec.value()));
    MK_TRY(write_file_locked((places / file).string(), geojson));
    result.path = lossy_utf8((places / file).string());
  }

  const std::vector<Stored> phones = load_phones(store);
  MK_ASSIGN(http, phone_http_client());
  for (const Stored& s : phones) {
    if (s.token.empty()) continue;
    if (auto dir = phone_phones_dir(support, s.phone.id)) {
      std::error_code ec;
      // A best-effort copy: it is made only when the phone's folder already exists, and its
      // failure changes neither the result nor the sending below.
      if (fs::is_directory(*dir, ec)) (void)write_file_locked((*dir / "Places" / file).string(), geojson);
    }
    result.phones.push_back({s.phone.device, send_places(http, s, name, geojson)});
  }
  // A phone with a token has an entry even when its sending failed, so this is reached only with
  // no field folder and no phone holding a token.
  if (!result.path && result.phones.empty()) return fail(sync_text::kFieldNotSetUp);
  return result;
}

}  // namespace mk
