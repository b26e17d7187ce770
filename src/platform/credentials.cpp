/*
 * Formats the error sentences shared by credential stores and implements the store that keeps its
 * entries in memory. Entries written through the store sit in one map and those planted under
 * another tool's label in a multimap, both keyed by service and account. Read, write, remove and
 * accounts hold the mutex throughout, look for an injected failure first, and touch the maps only
 * when there is none, so a failing call changes nothing.
 */
#include "platform/credentials.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace mk {

namespace credential_texts {
std::string store_failed(std::string_view detail) { return fmt::format("Platform secure storage failure: {}", detail); }
std::string unreachable(std::string_view detail) { return fmt::format("Couldn't access platform secure storage: {}", detail); }
std::string too_long(std::string_view name, size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", name, limit);
}
std::string invalid(std::string_view name, std::string_view reason) {
  return fmt::format("Attribute {} is invalid: {}", name, reason);
}
std::string ambiguous(size_t count, std::string_view entries) {
  return fmt::format("Entry is matched by {} credentials: {}", count, entries);
}
}  // namespace credential_texts

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::read, account)) return fail(*f);
  const std::pair<std::string, std::string> key{std::string(service), std::string(account)};
  auto it = entries_.find(key);
  auto [from, to] = foreign_.equal_range(key);
  // One entry of ours plus two foreign ones gives 3, which is refused below rather than picking
  // one.
  const auto count = static_cast<std::size_t>(std::distance(from, to)) + (it != entries_.end() ? 1 : 0);
  if (count > 1) {
    std::string shown;
    if (it != entries_.end()) shown = fmt::format("\"{} ({})\"", service, account);
    for (auto f = from; f != to; ++f) shown += (shown.empty() ? "" : ", ") + fmt::format("\"{}\"", f->second.first);
    return fail(credential_texts::ambiguous(count, shown));
  }
  if (it != entries_.end()) return std::optional<std::string>(it->second);
  if (from != to) return std::optional<std::string>(from->second.second);
  return std::optional<std::string>();
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view account, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::write, account)) return fail(*f);
  const std::pair<std::string, std::string> key{std::string(service), std::string(account)};
  entries_[key] = std::string(value);
  // Without this the next read would count the foreign entries beside the new one and answer that
  // the pair is ambiguous.
  foreign_.erase(key);
  return ok();
}

Status MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::remove, account)) return fail(*f);
  const std::pair<std::string, std::string> key{std::string(service), std::string(account)};
  entries_.erase(key);
  foreign_.erase(key);
  return ok();
}

void MemoryCredentialStore::add_foreign_entry(std::string_view service, std::string_view account, std::string_view label,
                                              std::string_view value) {
  std::lock_guard lock(mutex_);
  // A multimap keeps duplicates: adding the same pair twice, even under the same label, makes a
  // read count 2.
  foreign_.emplace(std::pair{std::string(service), std::string(account)}, std::pair{std::string(label), std::string(value)});
}

Result<std::vector<std::string>> MemoryCredentialStore::accounts(std::string_view service, std::string_view prefix) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  // A listing has no account, so only a failure set with an empty account can match.
  if (auto f = failure_for(Op::list, {})) return fail(*f);
  std::vector<std::string> names;
  for (const auto& [key, value] : entries_)
    if (key.first == service && key.second.starts_with(prefix)) names.push_back(key.second);
  for (const auto& [key, value] : foreign_)
    if (key.first == service && key.second.starts_with(prefix)) names.push_back(key.second);
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring equals, so it needs the sort above; an account held in both
  // maps is then named once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void MemoryCredentialStore::fail_with(std::optional<std::string> sentence) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(sentence);
}

size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size() + foreign_.size();
}

void MemoryCredentialStore::fail_on(Op op, std::optional<std::string> sentence, std::string_view account) {
  std::lock_guard lock(mutex_);
  // Clearing removes just this exact key: a failure set for every account still applies after one
  // account's own is cleared.
  if (sentence) op_failures_[{op, std::string(account)}] = std::move(*sentence);
  else op_failures_.erase({op, std::string(account)});
}

// Tries the account's own failure, then the one stored under the empty account, which stands for
// every account. The mutex isn't recursive, so locking it again here would deadlock.
std::optional<std::string> MemoryCredentialStore::failure_for(Op op, std::string_view account) const {
  for (std::string_view which : {account, std::string_view()}) {
    auto it = op_failures_.find({op, std::string(which)});
    if (it != op_failures_.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace mk
