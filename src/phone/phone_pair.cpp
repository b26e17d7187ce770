/*
 * Pairs with a phone in one pass: check the code and host, probe the address, post the code with
 * this computer's name, then store the token that comes back. The probe has to come first, because
 * its answer supplies the id and labels for the record and the device name used in later error
 * sentences. The store is touched last, after the reply has passed token_usable.
 */
#include "phone/phone_pair.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/strict_json.h"
#include "common/text.h"
#include "phone/phone_registry.h"
#include "phone/phone_texts.h"

namespace mk {

namespace phone {

std::string computer_name_from(std::optional<std::string> raw) {
  std::string name = lossy_utf8(raw.value_or(""));
  // The suffix goes before the trim, and only once: `studio.local` gives `studio`, and a bare
  // `.local` gives an empty name and so the fallback.
  if (name.size() >= 6 && name.ends_with(".local")) name.resize(name.size() - 6);
  std::string trimmed(trim_unicode_white_space(name));
  return trimmed.empty() ? std::string(phone_text::kThisPc) : trimmed;
}

std::string computer_name() {
  // The buffer starts zeroed and its last byte is withheld from gethostname, so a name cut to fit
  // still ends in a zero.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return computer_name_from(std::nullopt);
  return computer_name_from(std::string(buf));
}

}  // namespace phone

bool token_usable(std::string_view token) {
  // The range shuts out spaces, line breaks and non-ASCII bytes, which matters because the token
  // is later sent inside an Authorization header.
  return token.size() >= 16 && token.size() <= 256 &&
         std::ranges::all_of(token, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

namespace {
bool six_digits(std::string_view code) {
  return code.size() == 6 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; });
}
std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}
}  // namespace

Result<Phone> phone_pair(CredentialStore& store, std::string_view host, std::uint16_t port, std::string_view code,
                         const LocalAddressFn& local_toward) {
  // Outer white space is forgiven, inner is not: `123 456` has seven characters and is refused.
  // The code stays text, so leading zeros survive.
  std::string_view digits = trim_unicode_white_space(code);
  if (!six_digits(digits)) return fail(phone_text::kBadCode);
  if (!phone_host_usable(host)) return fail(phone_text::kAddressIncomplete);
  MK_ASSIGN(client, phone_http_client());
  MK_ASSIGN(info, probe_phone(client, host, port, local_toward));

  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["code"] = std::string(digits);
  body["computer"] = phone::computer_name();
  HttpRequest request = HttpRequest::post(phone_base_url(host, port) + "/v1/pair");
  request.header("Content-Type", "application/json");
  // With its default handler dump throws on invalid UTF-8; `replace` writes U+FFFD instead.
  request.body(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  auto answer = send_once_detailed(client, std::move(request), phone_local_only(kPhoneRequestLimit));
  if (!answer) {
    if (answer.error().kind == Kind::refusedPeer) return fail(answer.error().description);
    return fail(fmt::format(fmt::runtime(phone_text::kCouldntReach), info.device, phone_connect_error(answer.error())));
  }
  if (answer->status() < 200 || answer->status() > 299)
    return fail(phone_answer_error(*answer, fmt::format(fmt::runtime(phone_text::kCodeRefusedSubject), info.device)));
  auto bytes = read_phone_answer(*answer, kDefaultCap);
  if (!bytes) return fail(phone_text::kUnreadableAnswer);
  auto reply = strict::from_text<PairReply>(*bytes);
  if (!reply || !token_usable(reply->token)) return fail(phone_text::kUnreadableAnswer);

  Stored record;
  record.phone = Phone{info.id, info.name, info.device, info.platform, std::string(host), port, now_seconds(), std::nullopt};
  record.token = std::move(reply->token);
  MK_TRY(update_phones(store, [&](std::vector<Stored>& phones) -> Result<bool> {
    // Dropping every record with this id before the append leaves one per phone, and a phone
    // paired again moves to the end of the list.
    std::erase_if(phones, [&](const Stored& s) { return s.phone.id == info.id; });
    phones.push_back(record);
    return true;
  }));
  return record.phone;
}

}  // namespace mk
