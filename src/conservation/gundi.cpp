/*
 * Posts events and file attachments to Gundi with the stored API key. Both calls first collect
 * what they need (key, client, base address, and for an attachment the file), and a failure there
 * returns before a request goes out. They then meet in one helper that sends, reads the body and
 * checks the answer. An event call goes on to take the new id from the checked answer; an
 * attachment call needs only the success.
 */
#include "conservation/gundi.h"

#include <fmt/format.h>

#include "common/text.h"
#include "conservation/conservation_texts.h"
#include "conservation/earthranger.h"
#include "conservation/platform_client.h"
#include "conservation/platform_credentials.h"
#include "conservation/upload_body.h"

namespace mk {

namespace texts = conservation_texts;
using nlohmann::ordered_json;

namespace {

// Gundi's sensors API as its published documentation names it.
constexpr const char* kGundiBuiltIn = "https://sensors.api.gundiservice.org/v2";

void add_headers(HttpRequest& request, const std::string& key) {
  // A secret header: no redirect is followed with it (the key stays with Gundi).
  request.secret_header("apikey", key);
  request.header("Accept", "application/json");
}

// Sends and checks one Gundi request; the body is read before the check, lost or not.
Result<ordered_json> send_checked(const PlatformClient& client, HttpRequest request, std::string_view subject,
                                  const UploadBody* upload = nullptr) {
  auto answer = client.send(std::move(request));
  if (upload) {
    // The file's own read error goes ahead of a transport error that it may have caused.
    if (auto lost = upload->read_error()) return fail(*lost);
  }
  if (!answer) return fail(reach_error_text(answer.error(), "Gundi"));
  auto body = read_body_or_empty(*answer);
  if (!body) return fail(fmt::format(fmt::runtime(texts::kGundiUnreadable), subject, body.error()));
  return gundi_answer_check(static_cast<std::uint16_t>(answer->status()), *body, subject);
}

}  // namespace

Result<std::string> gundi_base() {
  std::string base = service_url("GUNDI", kGundiBuiltIn);
  // The key travels in a header: never over plain http, whatever a setting says.
  if (!ascii_lower(base).starts_with("https://")) return fail(texts::kGundiNotHttps);
  return base;
}

// [{"object_id": "a1"}, {"object_id": "b2"}] gives "a1". An empty list, a missing id, a numeric id
// and "" all give none.
std::optional<std::string> gundi_object_id(const ordered_json& answer) {
  const ordered_json* value = &answer;
  if (answer.is_array()) {
    if (answer.empty()) return std::nullopt;
    value = &answer.front();
  }
  if (!value->is_object()) return std::nullopt;
  auto it = value->find("object_id");
  // The type test has to come before get_ref, which throws when the value is not a string.
  if (it == value->end() || !it->is_string()) return std::nullopt;
  const auto& id = it->get_ref<const std::string&>();
  if (id.empty()) return std::nullopt;
  return id;
}

Result<std::string> gundi_post_event(const GundiReach& reach, const nlohmann::json& body) {
  MK_ASSIGN(key, gundi_key(reach.store));
  MK_ASSIGN(client, conservation_http_client(reach.limits));
  MK_ASSIGN(base, gundi_base());
  HttpRequest request = HttpRequest::post(base + "/events/");
  add_headers(request, key);
  request.header("Content-Type", "application/json");
  request.body(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  MK_ASSIGN(value, send_checked(client, std::move(request), "the event"));
  auto id = gundi_object_id(value);
  // Gundi has already answered the post by now, so a caller that simply tries again on this
  // failure may create the event twice.
  if (!id) return fail(texts::kNoGundiId);
  return *id;
}

Status gundi_upload(const GundiReach& reach, std::string_view object_id, std::string_view path) {
  if (!platform_event_id(object_id)) return fail(texts::kBadEventId);
  MK_ASSIGN(key, gundi_key(reach.store));
  MK_ASSIGN(upload, multipart_file_body(path, "file1"));
  MK_ASSIGN(client, conservation_http_client(reach.limits));
  MK_ASSIGN(base, gundi_base());
  HttpRequest request = HttpRequest::post(fmt::format("{}/events/{}/attachments/", base, object_id));
  add_headers(request, key);
  upload.attach_to(request);
  MK_TRY(send_checked(client, std::move(request), "the photo " + upload.file_name(), &upload));
  return ok();
}

}  // namespace mk
