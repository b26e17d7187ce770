/*
 * Reads what remains of an answer's body by driving the transfer behind the response until it
 * ends, a limit runs out, or a sink or callback refuses. Bytes that arrived before the read began
 * wait in `pending`, so the readers check or hand on those first and then drive the rest.
 * Collecting readers let the body grow in `pending` and move it out at the end; streaming ones
 * lend the transfer a pointer to the caller's sink for the length of the call. Afterwards the
 * specific reasons (cap, sink) are looked at before the transport's own result, so the caller
 * learns the real cause.
 */
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "common/http_client.h"
#include "common/http_transfer.h"
#include "common/text.h"

namespace mk {

namespace {

Result<std::string> read_all(HttpResponse& response, std::optional<std::uint64_t> max_bytes) {
  auto& impl = response.impl();
  impl.cap = max_bytes;
  // Bytes already waiting came in before the cap was set, so they are measured here. The limit is
  // inclusive: with 10 allowed, 10 bytes pass and 11 fail.
  if (max_bytes && impl.pending.size() > *max_bytes)
    return fail(fmt::format("the answer is larger than {} bytes", *max_bytes));
  // The condition never holds, so nothing but the end of the transfer stops this drive.
  impl.drive([] { return false; });
  if (impl.over_cap) return fail(fmt::format("the answer is larger than {} bytes", *max_bytes));
  if (impl.result != CURLE_OK) return fail(impl.error_text());
  // Moves the buffer out of the response, so a body can be taken this way once.
  return std::move(impl.pending);
}

}  // namespace

Result<std::string> read_response_bytes(HttpResponse& response, std::optional<std::uint64_t> max_bytes) {
  return read_all(response, max_bytes);
}

Result<std::string> read_response_body(HttpResponse& response, std::optional<std::uint64_t> max_bytes) {
  MK_ASSIGN(bytes, read_all(response, max_bytes));
  // Converted after the cap was applied, so `max_bytes` counts raw bytes; the text can come out
  // longer, as U+FFFD takes three bytes in UTF-8.
  return lossy_utf8(bytes);
}

Status read_response_to(HttpResponse& response, const std::function<Status(std::string_view)>& sink) {
  auto& impl = response.impl();
  // The early bytes go out first to keep the body in order. A refusal here returns before the sink
  // is hooked up or the transfer driven further.
  if (!impl.pending.empty()) {
    MK_TRY(sink(impl.pending));
    impl.pending.clear();
  }
  impl.sink = &sink;
  impl.drive([] { return false; });
  // The response outlives this call and the sink belongs to the caller, so the pointer must not
  // stay behind.
  impl.sink = nullptr;
  if (impl.sink_error) return fail(*impl.sink_error);
  if (impl.result != CURLE_OK) return fail(impl.error_text());
  return ok();
}

Status read_response_watched(HttpResponse& response, const std::function<Status(std::string_view)>& sink,
                             std::chrono::milliseconds idle, std::chrono::milliseconds tick,
                             const std::function<Status()>& between) {
  auto& impl = response.impl();
  if (!impl.pending.empty()) {
    MK_TRY(sink(impl.pending));
    impl.pending.clear();
  }
  impl.sink = &sink;
  Status outcome = ok();
  // The idle clock starts after the waiting bytes were handed over, so time the sink spent on them
  // isn't counted as a stall.
  auto last_data = std::chrono::steady_clock::now();
  while (!impl.done) {
    const std::uint64_t seen = impl.body_seen;
    // Returns on new bytes or after one tick, whichever is first, so a stall is noticed at a tick:
    // with `idle` 10 s and `tick` 4 s, silence is checked at about 4, 8 and 12 s and fails at 12.
    impl.drive_until([&] { return impl.body_seen != seen; }, std::chrono::steady_clock::now() + tick);
    if (impl.sink_error) break;
    const auto now = std::chrono::steady_clock::now();
    if (impl.body_seen != seen) {
      last_data = now;
    } else if (!impl.done && now - last_data >= idle) {
      outcome = fail(fmt::format("no data came for {} seconds",
                                 std::chrono::duration_cast<std::chrono::seconds>(idle).count()));
      break;
    }
    // Not asked once the transfer is done, so a late stop can't discard a body that has fully
    // arrived.
    if (!impl.done && between) {
      if (auto st = between(); !st) {
        outcome = st;
        break;
      }
    }
  }
  impl.sink = nullptr;
  if (!outcome) return outcome;
  if (impl.sink_error) return fail(*impl.sink_error);
  if (impl.result != CURLE_OK) return fail(impl.error_text());
  return ok();
}

namespace {

// The body length the head declares, when it is a plain number within `cap`; too_big when it
// is over `cap` or too large to read. Anything else declared counts as no length.
std::expected<std::optional<std::uint64_t>, HttpReadFailure> declared_length(const HttpResponse& response,
                                                                             std::uint64_t cap) {
  // With a cap of 1000, "1000" gives 1000, "1001" is tooLarge, and "12, 12" counts as undeclared
  // because text is left over. A number beyond 64 bits can't be read but is surely over any cap,
  // so it is tooLarge as well.
  auto declared = response.header("content-length");
  if (!declared) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), n);
  bool whole = ec == std::errc() && end == declared->data() + declared->size();
  if ((whole && n > cap) || ec == std::errc::result_out_of_range)
    return std::unexpected(HttpReadFailure{Kind::tooLarge, {}, {}});
  if (!whole) return std::nullopt;
  return n;
}


// Runs the transfer to its end; false when `idle` passed without a byte (no limit of our own
// when none).
bool drive_body(HttpResponse::Impl& impl, std::optional<std::chrono::milliseconds> idle) {
  if (!idle) {
    impl.drive([] { return false; });
    return true;
  }
  while (!impl.done) {
    std::uint64_t seen = impl.body_seen;
    // The deadline is set anew for each piece: with `idle` 5 s, a byte every 4 s keeps the read
    // going. A transfer that ends without new bytes is not a time-out; its result tells the caller
    // how it ended.
    impl.drive_until([&] { return impl.body_seen != seen; }, std::chrono::steady_clock::now() + *idle);
    if (!impl.done && impl.body_seen == seen) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, HttpReadFailure> read_response_capped(HttpResponse& response, std::uint64_t cap,
                                                                 std::optional<std::chrono::milliseconds> idle) {
  auto& impl = response.impl();
  const auto declared = declared_length(response, cap);
  if (!declared) return std::unexpected(declared.error());
  // The declared length was checked against the cap, so a false header can't make this reserve
  // more than `cap` bytes.
  if (*declared) impl.pending.reserve(static_cast<std::size_t>(**declared));
  if (impl.pending.size() > cap) return std::unexpected(HttpReadFailure{Kind::tooLarge, {}, {}});
  impl.cap = cap;
  if (!drive_body(impl, idle)) return std::unexpected(HttpReadFailure{Kind::timedOut, {}, {}});
  if (impl.over_cap) return std::unexpected(HttpReadFailure{Kind::tooLarge, {}, {}});
  if (impl.result != CURLE_OK) return std::unexpected(HttpReadFailure{Kind::brokeOff, failure_of(impl, false), {}});
  return std::move(impl.pending);
}

std::expected<void, HttpReadFailure> read_response_capped_to(HttpResponse& response, std::uint64_t cap,
                                                            std::optional<std::chrono::milliseconds> idle,
                                                            const std::function<Status(std::string_view)>& sink) {
  auto& impl = response.impl();
  if (auto declared = declared_length(response, cap); !declared) return std::unexpected(declared.error());
  if (impl.pending.size() > cap) return std::unexpected(HttpReadFailure{Kind::tooLarge, {}, {}});
  if (!impl.pending.empty()) {
    if (auto st = sink(impl.pending); !st) return std::unexpected(HttpReadFailure{Kind::brokeOff, {}, std::move(st).error()});
    impl.pending.clear();
  }
  impl.cap = cap;
  impl.sink = &sink;
  // Several returns follow; the destructor unhooks the caller's sink on whichever is taken.
  struct Unhook {
    HttpResponse::Impl& impl;
    ~Unhook() { impl.sink = nullptr; }
  } unhook{impl};
  if (!drive_body(impl, idle)) return std::unexpected(HttpReadFailure{Kind::timedOut, {}, {}});
  if (impl.over_cap) return std::unexpected(HttpReadFailure{Kind::tooLarge, {}, {}});
  if (impl.sink_error) return std::unexpected(HttpReadFailure{Kind::brokeOff, {}, impl.sink_error});
  if (impl.result != CURLE_OK) return std::unexpected(HttpReadFailure{Kind::brokeOff, failure_of(impl, false), {}});
  return {};
}

Result<std::string> read_answer_text(HttpResponse& response, std::uint64_t cap) {
  auto body = read_response_capped(response, cap, kClientLimitsOnly);
  if (body) return lossy_utf8(*body);
  const HttpReadFailure& lost = body.error();
  // Without an idle limit the capped read can't report timedOut itself, so the kind passed on here
  // is tooLarge. Time limits of the client arrive as brokeOff and are told apart by the
  // transport's kind below.
  if (lost.kind != Kind::brokeOff) return fail({"", lost.kind});
  if (lost.transport.kind == Kind::timedOut) return fail({"", Kind::timedOut});
  if (lost.transport.kind == Kind::tooSlow) return fail({lost.transport.detail(), Kind::tooSlow});
  return fail({lost.transport.detail(), Kind::brokeOff});
}

}  // namespace mk
