/*
 * Sends EarthRanger requests and turns each outcome into a value or a sentence for the caller.
 * Event types and new events share one path: site address, client, token, request, answer check,
 * then the unwrapped JSON. The upload has a path of its own, because its file is opened ahead of
 * those steps and asked for a read error after sending. A step that fails ends the call, so
 * nothing is sent until the steps before it have succeeded.
 */
#include "conservation/earthranger.h"

#include <fmt/format.h>

#include "conservation/conservation_texts.h"
#include "conservation/platform_client.h"
#include "conservation/platform_credentials.h"
#include "conservation/upload_body.h"

namespace mk {

namespace texts = conservation_texts;
using nlohmann::ordered_json;

// The id is put into the request path unescaped, so "/", "?" or "%" must not get through: "a/b"
// would address another resource. Plain ranges keep the test the same in any locale.
bool platform_event_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!fits) return false;
  }
  return true;
}

namespace {

void add_headers(HttpRequest& request, const std::string& token) {
  // A secret header: the client follows no redirect with it, so the token never reaches a
  // host the answer names.
  request.secret_header("Authorization", "Bearer " + token);
  request.header("Accept", "application/json");
}

// {"data": [1]} gives [1]; a list, or an object without "data", comes back whole.
ordered_json unwrap_data(ordered_json value) {
  if (value.is_object()) {
    if (auto it = value.find("data"); it != value.end()) return std::move(*it);
  }
  return value;
}

// One JSON request of the two that answer data: steps from the site to the unwrapped answer.
Result<ordered_json> json_request(const EarthRangerReach& reach, std::string_view site, const char* method,
                                  std::string_view path, const nlohmann::json* body, std::string_view subject) {
  MK_ASSIGN(base, earthranger_site_base(site));
  std::string address = base + std::string(path);
  MK_ASSIGN(client, conservation_http_client(reach.limits));
  MK_ASSIGN(token, earthranger_token(reach.store, site));
  HttpRequest request(method, address);
  add_headers(request, token);
  if (body) {
    request.header("Content-Type", "application/json");
    // Ill-formed UTF-8 in a string becomes U+FFFD here, where the library's default handler would
    // throw.
    request.body(body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  auto answer = client.send(std::move(request));
  if (!answer) return fail(reach_error_text(answer.error(), "EarthRanger"));
  MK_ASSIGN(value, earthranger_answer_check(*answer, subject));
  return unwrap_data(std::move(value));
}

}  // namespace

Result<ordered_json> er_event_types(const EarthRangerReach& reach, std::string_view site) {
  return json_request(reach, site, "GET", "/activity/events/eventtypes", nullptr, "the event types");
}

Result<ordered_json> er_post_event(const EarthRangerReach& reach, std::string_view site, const nlohmann::json& body) {
  return json_request(reach, site, "POST", "/activity/events", &body, "the new event");
}

Status er_upload_file(const EarthRangerReach& reach, std::string_view site, std::string_view event_id,
                      std::string_view path) {
  if (!platform_event_id(event_id)) return fail(texts::kBadEventId);
  MK_ASSIGN(upload, multipart_file_body(path, "filecontent.file"));
  MK_ASSIGN(base, earthranger_site_base(site));
  std::string address = fmt::format("{}/activity/event/{}/files/", base, event_id);
  MK_ASSIGN(client, conservation_http_client(reach.limits));
  MK_ASSIGN(token, earthranger_token(reach.store, site));
  HttpRequest request = HttpRequest::post(address);
  add_headers(request, token);
  upload.attach_to(request);
  auto answer = client.send(std::move(request));
  // Asked before the answer is looked at, so that a file that failed while being sent is reported
  // as such, whatever the send returned.
  if (auto lost = upload.read_error()) return fail(*lost);
  if (!answer) return fail(reach_error_text(answer.error(), "EarthRanger"));
  MK_TRY(earthranger_answer_check(*answer, "the photo " + upload.file_name()));
  return ok();
}

}  // namespace mk
