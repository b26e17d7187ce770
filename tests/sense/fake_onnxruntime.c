/* A stand-in for ONNX Runtime's library that only starts: it notes what ORT_DISABLE_TELEMETRY
 * held when it was loaded and whether the environment's events were turned off, and, when
 * FAKE_ORT_REFUSE_DISABLE is set, refuses to turn them off. The table has the published
 * positions of the slots the program calls while starting. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef void (*Slot)(void);

struct FakeStatus {
  const char* message;
};

static struct FakeStatus refusal = {"telemetry can't be turned off in this build"};
static int env_made;

/* Read by the test through dlsym. */
char fake_ort_variable_at_load[16] = "unset";
int fake_ort_disable_calls;
int fake_ort_disabled_env_is_ours;

__attribute__((constructor)) static void note_variable(void) {
  const char* v = getenv("ORT_DISABLE_TELEMETRY");
  if (v) {
    strncpy(fake_ort_variable_at_load, v, sizeof fake_ort_variable_at_load - 1);
    fake_ort_variable_at_load[sizeof fake_ort_variable_at_load - 1] = '\0';
  }
}

static const char* get_error_message(const void* status) { return ((const struct FakeStatus*)status)->message; }

static void* create_env(int level, const char* log_id, void** out) {
  (void)level;
  (void)log_id;
  *out = &env_made;
  return NULL;
}

static void* disable_telemetry_events(const void* env) {
  ++fake_ort_disable_calls;
  fake_ort_disabled_env_is_ours = env == &env_made;
  return getenv("FAKE_ORT_REFUSE_DISABLE") ? &refusal : NULL;
}

static void release_status(void* status) { (void)status; }

static Slot table[101];

static const Slot* get_api(uint32_t version) {
  (void)version;
  table[2] = (Slot)get_error_message;
  table[3] = (Slot)create_env;
  table[6] = (Slot)disable_telemetry_events;
  table[93] = (Slot)release_status;
  return table;
}

static const char* get_version_string(void) { return "0.0.0-fake"; }

struct FakeApiBase {
  const Slot* (*GetApi)(uint32_t);
  const char* (*GetVersionString)(void);
};

static const struct FakeApiBase base = {get_api, get_version_string};

const struct FakeApiBase* OrtGetApiBase(void) { return &base; }
