#include "platform/credentials.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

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

namespace {

// Entries are found by these two attributes alone, so an entry made by another tool with the
// same service and account is the same entry.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.querbalt.mavikord.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The bus or the service not being there reads differently from the service refusing.
std::string error_text(GError* error) {
  std::string detail = error && error->message ? error->message : "unknown error";
  bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
  if (error) g_error_free(error);
  return unreachable ? credential_texts::unreachable(detail) : credential_texts::store_failed(detail);
}

Status check_names(std::string_view service, std::string_view account) {
  for (auto [name, value] : {std::pair{"service", service}, std::pair{"account", account}}) {
    if (value.find('\0') != std::string_view::npos) return fail(credential_texts::invalid(name, "it holds a NUL character"));
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
      return fail(credential_texts::invalid(name, "it is not UTF-8"));
  }
  return ok();
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    MK_TRY(check_names(service, account));
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                               nullptr);
    if (error) return fail(error_text(error));
    if (!value) return std::optional<std::string>();
    std::string text(value);
    secret_password_free(value);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return fail(credential_texts::kNotUtf8);
    return std::optional<std::string>(std::move(text));
  }

  Status write(std::string_view service, std::string_view account, std::string_view value) override {
    MK_TRY(check_names(service, account));
    std::string s(service), a(account), v(value);
    if (v.find('\0') != std::string::npos) return fail(credential_texts::invalid("value", "it holds a NUL character"));
    std::string label = fmt::format("{} ({})", s, a);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                                 &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error || !stored) return fail(error_text(error));
    return ok();
  }

  Status remove(std::string_view service, std::string_view account) override {
    MK_TRY(check_names(service, account));
    std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return fail(error_text(error));
    return ok();
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() { return std::make_shared<SecretServiceStore>(); }

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view account, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  entries_[{std::string(service), std::string(account)}] = std::string(value);
  return ok();
}

Status MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  entries_.erase({std::string(service), std::string(account)});
  return ok();
}

void MemoryCredentialStore::fail_with(std::optional<std::string> sentence) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(sentence);
}

size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace mk
