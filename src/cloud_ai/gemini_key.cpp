#include "cloud_ai/gemini_key.h"

#include "common/text.h"

namespace mk {

CredentialEntry gemini_key_entry(CredentialStore& store) { return {store, kGeminiKeyService, kGeminiKeyAccount}; }
CredentialEntry gemini_label_entry(CredentialStore& store) { return {store, kGeminiKeyService, kGeminiLabelAccount}; }

std::optional<std::string> gemini_key(CredentialStore& store) {
  auto read = gemini_key_entry(store).read();
  if (!read || !*read || (*read)->empty()) return std::nullopt;
  return **read;
}

void to_json(nlohmann::ordered_json& j, const ApiKeyStatus& s) {
  j = nlohmann::ordered_json::object();
  j["saved"] = s.saved;
  j["ending"] = s.ending ? nlohmann::ordered_json(*s.ending) : nlohmann::ordered_json(nullptr);
  j["label"] = s.label ? nlohmann::ordered_json(*s.label) : nlohmann::ordered_json(nullptr);
}

std::string key_ending(std::string_view key) {
  std::u32string points = utf8_code_points(key);
  std::string out;
  for (std::size_t i = points.size() > 4 ? points.size() - 4 : 0; i < points.size(); ++i) append_utf8(out, points[i]);
  return out;
}

Status store_api_key(CredentialStore& store, std::string_view key, std::string_view label) {
  std::string_view trimmed_key = trim_unicode_white_space(key);
  if (trimmed_key.empty()) return fail("Paste a key first.");
  // The key goes out in a request header: a line break would end the header there and every
  // Gemini call would fail without saying why.
  if (trimmed_key.find_first_of("\r\n") != std::string_view::npos) return fail(kKeyHoldsLineBreak);
  if (trimmed_key.find('\0') != std::string_view::npos) return fail(kKeyHoldsNul);
  CredentialEntry key_entry = gemini_key_entry(store);
  MK_TRY(key_entry.write(trimmed_key));
  std::string_view trimmed_label = trim_unicode_white_space(label);
  CredentialEntry label_entry = gemini_label_entry(store);
  if (!trimmed_label.empty()) return label_entry.write(trimmed_label);
  // No label wanted: whatever stood there goes, and a failure to remove it is no reason to
  // call a saved key unsaved.
  (void)label_entry.remove();
  return ok();
}

ApiKeyStatus api_key_status(CredentialStore& store) {
  ApiKeyStatus status;
  if (auto key = gemini_key(store)) {
    status.saved = true;
    status.ending = key_ending(*key);
  }
  if (auto label = gemini_label_entry(store).read(); label && *label && !(*label)->empty()) status.label = **label;
  return status;
}

Status delete_api_key(CredentialStore& store) {
  (void)gemini_label_entry(store).remove();
  return gemini_key_entry(store).remove();
}

}  // namespace mk
