/*
 * Sends a request again for as long as the server answers 429 or 503, and works out from each such
 * answer how long to wait. Any other status goes straight back to the caller with its body not yet
 * read out. A busy answer has its body read once, then searched for a message, a daily quota and a
 * delay. Those searches parse without exceptions and come back empty for a body of another shape,
 * so a malformed error body leads to the fallback wait.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numbers.h"
#include "common/http_client.h"
#include "common/text.h"
#include "platform/long_wait.h"

namespace mk {

// ---- retry ----

Result<HttpResponse> send_with_retry(const HttpClient& client, HttpRequest request, std::string_view label,
                                           const RetryOptions& options) {
  // The default wait is a long sleep: the worker it parks stops counting against its lane,
  // and a program that is closing cuts it short.
  bool cut_short = false;
  std::function<void(std::chrono::seconds)> wait = options.wait;
  // Only this default wait can set cut_short; a wait supplied by the caller can't end the loop
  // early.
  if (!wait) wait = [&cut_short](std::chrono::seconds s) { cut_short = !long_sleep(s); };
  std::uint64_t fallback = static_cast<std::uint64_t>(options.first_fallback_wait.count());
  const auto longest = static_cast<std::uint64_t>(options.longest_wait.count());
  for (int attempt = 0;; ++attempt) {
    // Each round sends a copy and keeps the original for the next one, so a request that can't be
    // copied is refused before its first send.
    if (!request.copyable()) return fail("Request couldn't be retried");
    MK_ASSIGN(answer, send_once(client, request, label));
    long status = answer.status();
    if (status != 429 && status != 503) return answer;

    std::optional<std::uint64_t> after;
    if (auto h = answer.header("retry-after")) after = retry_after_seconds(*h);
    std::string body = read_response_body(answer).value_or("");

    // A server that echoes the key in its message must not put it in front of the user.
    std::string message = blank_secrets(api_error_message(body), request.secret_values());
    // Tested before the count of sends and before any wait: a used-up daily quota ends the loop at
    // its first answer, however many sends are left.
    if (status == 429 && gemini_quota_error(body)) {
      bool free_tier = body.find("free_tier") != std::string::npos || body.find("FreeTier") != std::string::npos;
      return fail({fmt::format("Gemini's daily limit for this key is used up.{} {}", free_tier ? " [free tier]" : "", message),
                   free_tier ? Kind::dailyLimitFreeTier : Kind::dailyLimit});
    }
    // With most_sends at 3, attempt is 2 on the third busy answer, which fails at once without a
    // wait that nothing would follow.
    if (attempt + 1 >= options.most_sends)
      return fail(fmt::format("{} kept answering that it was busy. {}", label, message));

    // The header wins over the body's delay, and that over the fallback. The clamp turns a delay
    // of 0 into one second, and needs longest_wait to be at least one second.
    std::uint64_t seconds = after ? *after : retry_delay_seconds(body).value_or(fallback);
    seconds = std::clamp<std::uint64_t>(seconds, 1, longest);
    wait(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
    if (cut_short) return fail(fmt::format("{} kept answering that it was busy. {}", label, message));
    // Doubles even after a round that used the server's own delay: starting from 2, a third round
    // without one waits 8 seconds, up to longest_wait.
    fallback *= 2;
  }
}

// ---- error bodies ----

namespace {
// Text that isn't JSON gives a discarded value, which fails the is_object tests of the callers.
nlohmann::json parse_or_null(std::string_view body) {
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}
// The pointer leads into j, so the caller must keep the parsed value in a variable for as long as
// it uses the details.
const nlohmann::json* error_details(const nlohmann::json& j) {
  if (!j.is_object()) return nullptr;
  auto e = j.find("error");
  if (e == j.end() || !e->is_object()) return nullptr;
  auto d = e->find("details");
  if (d == e->end() || !d->is_array()) return nullptr;
  return &*d;
}
std::string text_or_empty(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::string api_error_message(std::string_view body) {
  auto j = parse_or_null(body);
  if (!j.is_object()) return {};
  auto e = j.find("error");
  if (e == j.end()) return {};
  return text_or_empty(*e, "message");
}

bool gemini_quota_error(std::string_view body) {
  auto j = parse_or_null(body);
  const auto* details = error_details(j);
  if (!details) return false;
  for (const auto& d : *details) {
    if (!d.is_object()) continue;
    auto v = d.find("violations");
    if (v == d.end() || !v->is_array()) continue;
    for (const auto& violation : *v) {
      // The space keeps a match from forming across the end of one field and the start of the
      // other.
      std::string joined = text_or_empty(violation, "quotaId") + " " + text_or_empty(violation, "quotaMetric");
      if (joined.find("PerDay") != std::string::npos || joined.find("per_day") != std::string::npos)
        return true;
    }
  }
  return false;
}

namespace {
// A decimal floating-point text as a careful parser reads it: optional sign, digits with an
// optional fraction and exponent, or the words inf, infinity and nan; nothing else around it.
std::optional<double> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view rest = s;
  if (rest.starts_with('+') || rest.starts_with('-')) rest.remove_prefix(1);
  std::string word = ascii_lower(rest);
  if (word == "inf" || word == "infinity" || word == "nan") {
    double v = word == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    return s.starts_with('-') ? -v : v;
  }
  // Set by digits on either side of the point, so "5." and ".5" pass while "." alone doesn't.
  bool digits = false;
  std::size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, digits = true;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, digits = true;
  }
  if (!digits) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    bool exp = false;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, exp = true;
    if (!exp) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;
  return read_number(s);
}
}  // namespace

// The first entry with a readable delay decides, rounded up so that the retry never comes early:
// "1.2s" loses its s, reads as 1.2 and gives 2.
std::optional<std::uint64_t> retry_delay_seconds(std::string_view body) {
  auto j = parse_or_null(body);
  const auto* details = error_details(j);
  if (!details) return std::nullopt;
  for (const auto& d : *details) {
    if (!d.is_object()) continue;
    auto r = d.find("retryDelay");
    if (r == d.end() || !r->is_string()) continue;
    std::string text = r->get<std::string>();
    while (text.ends_with('s')) text.pop_back();
    auto v = parse_decimal(text);
    if (!v) continue;
    if (std::isnan(*v) || *v <= 0) return 0;
    double up = std::ceil(*v);
    // The bound is 2 to the 64th, the first double too large for the result type, where the cast
    // would be undefined. Infinity ends here too.
    if (up >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(up);
  }
  return std::nullopt;
}

// Takes whole seconds only, with an optional plus sign: "120" gives 120, while a date or "1.5"
// gives nothing and leaves the choice to the body's delay.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (!((u >= 0x20 && u < 0x7f) || u == '\t')) return std::nullopt;
  }
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n can't wrap: at n = 1844674407370955161 a next digit of 5
    // still fits exactly, and 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace mk
