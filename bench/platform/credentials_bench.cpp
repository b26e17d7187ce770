// Reading one entry from the Secret Service, on a private gnome-keyring: the program's store
// against libsecret's own secret_password_lookup_sync (the least a read of one secret costs
// through libsecret) in the same run, one reader and three at once, with the other ways a
// read could be made beside them.
//   credentials_bench [reads per way]
// Needs dbus-daemon and gnome-keyring-daemon; exits 77 when the keyring doesn't start.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/credentials.h"
#include "support/private_keyring.h"

namespace {

// `SECRET_SCHEMA_DONT_MATCH_NAME` makes lookups go by the two attributes alone, so an entry stored
// under another schema name is still found if its service and account agree. The null entry ends
// the attribute list.
const SecretSchema kSchema = {"com.querbalt.mavikord.Credential",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                              0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr const char* kValue = "AIzaBENCHKEYnotreal0123456789ABCD";

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Milliseconds a read, one after another and with three readers at once (wall time over all reads).
void measure(const char* name, int reads, const std::function<bool()>& read) {
  // Three untimed reads come first, so that first-use set-up stays out of the figures. A way that
  // fails here is reported and left out, and the ways after it still run.
  for (int i = 0; i < 3; ++i)
    if (!read()) {
      std::printf("%-34s failed\n", name);
      return;
    }
  // Atomic because the three reader threads add to it together; each failed or mismatched read
  // adds one.
  std::atomic<int> wrong = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reads; ++i) wrong += !read();
  double one = ms_since(t0) / reads;
  t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < reads / 3; ++i) wrong += !read();
    });
  for (auto& r : readers) r.join();
  // Integer division drops the remainder, so the divisor repeats it: 100 reads give 33 a thread
  // and 99 in all. Readers that never wait for each other would show about a third of the time
  // alone.
  double three = ms_since(t0) / (reads / 3 * 3);
  std::printf("%-34s %7.2f ms a read alone, %7.2f ms a read with three at once%s\n", name, one, three,
              wrong ? " (some reads were wrong)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  int reads = argc > 1 ? std::atoi(argv[1]) : 150;
  char home_template[] = "/tmp/mavikord-bench-keyring-XXXXXX";
  if (!mkdtemp(home_template)) return 1;
  std::filesystem::path home = home_template;
  // Set before the keyring is made and before libsecret is first used, since child processes and
  // libraries take these values from the environment as it then stands.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  int status = 0;
  {
    // The inner block ends this object's life before the home folder is deleted below.
    mk::test::PrivateKeyring keyring{home};
    if (!keyring.ready()) {
      std::printf("skipped: %s\n", keyring.why_not().c_str());
      status = 77;
    } else {
      auto store = mk::secret_service_store();
      if (!store->write("Mavikord", "gemini-api-key", kValue)) return 1;
      measure("secret_password_lookup_sync (peer)", reads, [] {
        gchar* p = secret_password_lookup_sync(&kSchema, nullptr, nullptr, "service", "Mavikord", "account", "gemini-api-key", nullptr);
        bool good = p && std::string(p) == kValue;
        secret_password_free(p);
        return good;
      });
      measure("store read", reads, [&] {
        auto r = store->read("Mavikord", "gemini-api-key");
        return r && r.value() == kValue;
      });
      // Built once outside the timings and shared by all reader threads, which only read it; it
      // must outlive the last `measure` that uses it.
      GHashTable* attributes = secret_attributes_build(&kSchema, "service", "Mavikord", "account", "gemini-api-key", nullptr);
      auto search = [&](SecretService* service) {
        // `SECRET_SEARCH_ALL` returns every match instead of just the first, which gives the
        // one-item check below its meaning. Loading secrets in the search lets
        // `secret_item_get_secret` find the value without another call.
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        GList* items = secret_service_search_sync(service, &kSchema, attributes, flags, nullptr, nullptr);
        bool good = items && !items->next;
        if (good) {
          // This returns a reference of our own, hence the unref; the items are released with the
          // list.
          SecretValue* v = secret_item_get_secret(SECRET_ITEM(items->data));
          good = v && std::string(secret_value_get_text(v)) == kValue;
          if (v) secret_value_unref(v);
        }
        g_list_free_full(items, g_object_unref);
        return good;
      };
      measure("search for items, loading secrets", reads, [&] { return search(nullptr); });
      // Opening the session here keeps that cost out of the two measurements that use `held`.
      SecretService* held = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
      measure("the same with one service held", reads, [&] { return search(held); });
      measure("paths, then secrets for paths", reads, [&] {
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        // Works on bare object paths, so no `SecretItem` objects are made. Exactly one unlocked
        // match counts as good; a locked one fails the read.
        bool good = secret_service_search_for_dbus_paths_sync(held, &kSchema, attributes, nullptr, &unlocked, &locked, nullptr) &&
                    unlocked && unlocked[0] && !unlocked[1];
        if (good) {
          GHashTable* secrets = secret_service_get_secrets_for_dbus_paths_sync(held, (const gchar**)unlocked, nullptr, nullptr);
          // The table owns this value, so it is compared before the table is released and not
          // unreferenced separately.
          auto* v = secrets ? static_cast<SecretValue*>(g_hash_table_lookup(secrets, unlocked[0])) : nullptr;
          good = v && std::string(secret_value_get_text(v)) == kValue;
          if (secrets) g_hash_table_unref(secrets);
        }
        g_strfreev(unlocked);
        g_strfreev(locked);
        return good;
      });
      g_object_unref(held);
      g_hash_table_unref(attributes);
      store->remove("Mavikord", "gemini-api-key");
      // Drops libsecret's shared service while the private keyring still exists.
      secret_service_disconnect();
    }
  }
  std::error_code ec;
  // With the error code, a failed clean-up neither throws nor changes the exit status.
  std::filesystem::remove_all(home, ec);
  return status;
}
