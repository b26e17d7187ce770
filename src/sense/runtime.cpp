/*
 * Finds the ONNX Runtime library, loads it with dlopen, binds its C API table and wraps the calls
 * that make tensors, open sessions and read outputs. init_onnxruntime is the gate: it runs
 * start_runtime under a lock until one start succeeds, after which g_runtime holds the table and
 * the environment for good. make_tensor and open_onnx_session pass that gate themselves, while
 * ort() and the session methods rely on its having been passed. The search for the library reads
 * two recorded cells, each behind its own mutex. status_text turns the runtime's failures into
 * messages and releases their status objects.
 */
#include "sense/runtime.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text.h"
#include "sense/pack.h"

namespace mk::sense {

namespace fs = std::filesystem;

namespace {

// Held only while the cell is copied or replaced, not while the file system is asked, so a slow
// folder can't hold up another thread.
std::mutex g_models_mutex;
std::optional<fs::path> g_models_folder;
std::mutex g_shipped_mutex;
std::optional<fs::path> g_shipped_runtime;

// The error_code form doesn't throw: a path that can't be examined counts as no folder.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Links are followed, so the library may be a link to a versioned file; a dangling link answers
// false.
bool is_file(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// A variable set to the empty string counts as unset, so the search goes on to its next candidate.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

// The runtime as started: the bound table and the environment, never released (sessions of
// any thread may still run at exit).
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
};

std::mutex g_start_mutex;
Runtime g_runtime;  // written once under g_start_mutex, before g_ready is set
// Stored with release order after g_runtime is filled and loaded with acquire order, so a thread
// that sees true also sees both pointers without taking the lock.
std::atomic<bool> g_ready{false};

// Consumes `status`. The message belongs to the status object, so it is copied before the release,
// and the caller must not touch the status again.
std::string status_text(const OrtApi* api, OrtStatus* status) {
  std::string text = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return text;
}

// Opens the library; a models-folder candidate is hashed through one descriptor and loaded from
// that same descriptor, so the bytes checked are the bytes loaded.
Result<void*> open_library(const RuntimeCandidate& c) {
  // Messages name the candidate's own path, even when the load goes through a descriptor path that
  // would mean nothing to the user.
  const std::string shown = c.path.string();
  if (!c.needs_digest) {
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded after it.
    void* h = ::dlopen(c.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return fail(fmt::format("ONNX Runtime couldn't be loaded from {}: {}", shown, ::dlerror()));
    return h;
  }
  // O_CLOEXEC keeps the descriptor out of a child process another thread may start meanwhile.
  const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(fmt::format("ONNX Runtime couldn't be loaded from {}: {}", shown, std::generic_category().message(errno)));
  const auto digest = fd_sha256(fd);
  // A read error gives no digest and is refused like a wrong one.
  if (!digest || *digest != pack_runtime_item().sha256) {
    ::close(fd);
    return fail(fmt::format("ONNX Runtime couldn't be loaded from {}: it isn't the model pack's library", shown));
  }
  // Descriptor 7 gives "/proc/self/fd/7", which leads to the file that is already open even if its
  // path was replaced after hashing. Opening it anew also starts at the beginning, though hashing
  // left `fd` at the end.
  const std::string via = fmt::format("/proc/self/fd/{}", fd);
  void* h = ::dlopen(via.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Copied at once, as later dl calls reuse dlerror's storage. The descriptor is closed only after
  // dlopen, because the /proc path exists no longer than it does.
  std::string error = h ? std::string() : std::string(::dlerror());
  ::close(fd);
  if (!h) return fail(fmt::format("ONNX Runtime couldn't be loaded from {}: {}", shown, error));
  return h;
}

// Some builds of the runtime open an empty debug log of the starting process,
// "mat-debug-<process id>.log", in the temporary folder and never remove it: one more file
// there for every start. Only that name of this process, while it is empty, is removed; the
// runtime keeps writing to it, if ever, through its own descriptor.
void drop_runtime_debug_log() {
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec) return;
  // Process 4321 looks for "mat-debug-4321.log" and no other name.
  const fs::path log = dir / fmt::format("mat-debug-{}.log", ::getpid());
  struct stat st {};
  // lstat examines the name itself, so a symbolic link isn't a regular file here and stays, as
  // does a file of another user or one with content.
  if (::lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != 0) return;
  ::unlink(log.c_str());
}

// Runs under g_start_mutex. The order matters: the telemetry variable is set before dlopen, since
// the library reads it while loading, and g_runtime is written only after the last step that can
// fail, so a failed attempt leaves nothing half bound and the next call begins afresh.
Status start_runtime() {
  disable_onnxruntime_telemetry();
  const auto found = locate_onnxruntime();
  if (!found) return fail("ONNX Runtime isn't installed (download the on-device picture model in Settings)");
  MK_ASSIGN(handle, open_library(*found));
  const std::string shown = found->path.string();
  auto get_base = reinterpret_cast<OrtGetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
  if (!get_base) {
    // A symbol that exists with a null address leaves no dlerror text, hence the fallback. The
    // text is copied before dlclose.
    const char* e = ::dlerror();
    std::string error = e ? e : "OrtGetApiBase is missing";
    ::dlclose(handle);
    return fail(fmt::format("ONNX Runtime couldn't be loaded from {}: {}", shown, error));
  }
  const OrtApiBase* base = get_base();
  // The library answers null when it is too old to offer the requested API version.
  const OrtApi* api = base ? base->GetApi(kOrtApiVersion) : nullptr;
  if (!api) {
    // Copied into a string because the library's own text is unmapped by the dlclose below.
    const std::string version = base && base->GetVersionString ? base->GetVersionString() : "unknown";
    ::dlclose(handle);
    return fail(fmt::format("ONNX Runtime couldn't be loaded from {}: version {} doesn't offer API {}", shown,
                            version, kOrtApiVersion));
  }
  OrtEnv* env = nullptr;
  if (OrtStatus* s = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "default", &env)) {
    // The library stays loaded: it may have started threads of its own.
    return fail(fmt::format("ONNX Runtime couldn't start: {}", status_text(api, s)));
  }
  // Belt and braces beside the variable, should a runtime read it differently: the environment's
  // own events go off as well. A runtime that refuses isn't run, since nothing may leave the computer.
  if (OrtStatus* s = api->DisableTelemetryEvents(env))
    return fail(fmt::format("ONNX Runtime couldn't start: {}", status_text(api, s)));
  g_runtime = Runtime{api, env};
  drop_runtime_debug_log();
  return ok();
}

}  // namespace

void disable_onnxruntime_telemetry() {
  static constexpr const char* kVariable = "ORT_DISABLE_TELEMETRY";
  // Another value, such as "0", is overwritten. When "1" is already there setenv is skipped, so
  // the repeated call from start_runtime doesn't change the environment under other threads'
  // getenv.
  if (const char* v = std::getenv(kVariable); v && std::string_view(v) == "1") return;
  ::setenv(kVariable, "1", 1);
}

void set_models_folder(std::optional<fs::path> folder) {
  std::lock_guard lock(g_models_mutex);
  g_models_folder = std::move(folder);
}

void set_shipped_onnxruntime(std::optional<fs::path> library) {
  std::lock_guard lock(g_shipped_mutex);
  g_shipped_runtime = std::move(library);
}

// Both sources are checked on each call, so a folder created later is found without being recorded
// again, and an unusable variable falls back to the recorded folder.
std::optional<fs::path> models_dir() {
  if (const char* v = std::getenv("MAVIKORD_MODELS"); v && *v && is_valid_utf8(v) && is_dir(v)) return fs::path(v);
  std::optional<fs::path> recorded;
  {
    std::lock_guard lock(g_models_mutex);
    recorded = g_models_folder;
  }
  if (recorded && is_dir(*recorded)) return recorded;
  return std::nullopt;
}

// Existence alone decides. If the first file found then fails to load, start_runtime reports that
// failure and doesn't try the later candidates.
std::optional<RuntimeCandidate> locate_onnxruntime() {
  std::vector<RuntimeCandidate> candidates;
  if (auto p = env_path("MAVIKORD_ONNXRUNTIME")) candidates.push_back({*p, false});
  if (auto p = env_path("ZARIM_ONNXRUNTIME")) candidates.push_back({*p, false});
  {
    std::lock_guard lock(g_shipped_mutex);
    if (g_shipped_runtime) candidates.push_back({*g_shipped_runtime, false});
  }
  if (auto models = models_dir()) {
    candidates.push_back({*models / kOnnxRuntimeFile, true});
    candidates.push_back({*models / "onnxruntime" / kOnnxRuntimeFile, true});
  }
  for (auto& c : candidates)
    if (is_file(c.path)) return std::move(c);
  return std::nullopt;
}

Status init_onnxruntime() {
  if (g_ready.load(std::memory_order_acquire)) return ok();
  std::lock_guard lock(g_start_mutex);
  // Another thread may have finished the start while this one waited. The relaxed load is enough,
  // as the mutex already orders the two. A failure returns before the flag is set, which is what
  // lets the next call try again.
  if (g_ready.load(std::memory_order_relaxed)) return ok();
  MK_TRY(start_runtime());
  g_ready.store(true, std::memory_order_release);
  return ok();
}

// Nothing is checked here: before a successful start the pointer is null.
const OrtApi& ort() { return *g_runtime.api; }

void ValueRelease::operator()(OrtValue* v) const {
  if (v) ort().ReleaseValue(v);
}

namespace {

// The tensor borrows `data` and copies nothing. `bytes` must cover the shape: {1, 3, 224, 224} of
// 32-bit floats needs 150,528 elements, so 602,112 bytes.
Result<OrtValuePtr> tensor_over(void* data, std::size_t bytes, const std::vector<std::int64_t>& shape,
                                ONNXTensorElementDataType type) {
  MK_TRY(init_onnxruntime());
  const OrtApi& api = ort();
  OrtMemoryInfo* info = nullptr;
  if (OrtStatus* s = api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info)) return fail(status_text(&api, s));
  // Releases the memory description on the failing and the successful return alike; the tensor
  // doesn't need it afterwards.
  std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> owned_info(info, api.ReleaseMemoryInfo);
  OrtValue* value = nullptr;
  if (OrtStatus* s = api.CreateTensorWithDataAsOrtValue(info, data, bytes, shape.data(), shape.size(), type, &value))
    return fail(status_text(&api, s));
  return OrtValuePtr(value);
}

}  // namespace

Result<OrtValuePtr> make_tensor(const float* data, std::size_t count, const std::vector<std::int64_t>& shape) {
  // The runtime only reads an input tensor.
  return tensor_over(const_cast<float*>(data), count * sizeof(float), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

Result<OrtValuePtr> make_tensor(const std::int64_t* data, std::size_t count, const std::vector<std::int64_t>& shape) {
  return tensor_over(const_cast<std::int64_t*>(data), count * sizeof(std::int64_t), shape,
                     ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

// The element type is checked before the data is read as floats. The count is the product of the
// dimensions, so a shape {2, 512} answers 1,024 floats, and the result is a copy that outlives
// `value`.
Result<std::vector<float>> output_floats(const OrtValue* value, std::string_view name) {
  const OrtApi& api = ort();
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (OrtStatus* s = api.GetTensorTypeAndShape(value, &info)) return fail(status_text(&api, s));
  std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> owned(info,
                                                                                        api.ReleaseTensorTypeAndShapeInfo);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (OrtStatus* s = api.GetTensorElementType(info, &type)) return fail(status_text(&api, s));
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return fail(fmt::format("the output {} holds elements of type {}, not 32-bit floats", name, static_cast<int>(type)));
  size_t count = 0;
  if (OrtStatus* s = api.GetTensorShapeElementCount(info, &count)) return fail(status_text(&api, s));
  void* data = nullptr;
  if (OrtStatus* s = api.GetTensorMutableData(const_cast<OrtValue*>(value), &data)) return fail(status_text(&api, s));
  const float* f = static_cast<const float*>(data);
  return std::vector<float>(f, f + count);
}

// The source is left with a null session, so that only one object releases it.
OnnxSession::OnnxSession(OnnxSession&& o) noexcept : session_(o.session_), outputs_(std::move(o.outputs_)) {
  o.session_ = nullptr;
}

OnnxSession& OnnxSession::operator=(OnnxSession&& o) noexcept {
  // Without this test a self-assignment would release the session and then keep the dead pointer.
  if (this != &o) {
    if (session_) ort().ReleaseSession(session_);
    session_ = o.session_;
    outputs_ = std::move(o.outputs_);
    o.session_ = nullptr;
  }
  return *this;
}

OnnxSession::~OnnxSession() {
  if (session_) ort().ReleaseSession(session_);
}

bool OnnxSession::has_output(std::string_view name) const {
  for (const auto& o : outputs_)
    if (o == name) return true;
  return false;
}

Result<OrtValuePtr> OnnxSession::run(const char* input_name, const OrtValue* input, const std::string& output_name) {
  if (!has_output(output_name)) return fail(fmt::format("the model has no output named {}", output_name));
  const OrtApi& api = ort();
  const char* out_names[] = {output_name.c_str()};
  // Null asks the runtime to allocate the output itself; the returned pointer then owns it.
  OrtValue* out = nullptr;
  if (OrtStatus* s = api.Run(session_, nullptr, &input_name, &input, 1, out_names, 1, &out)) return fail(status_text(&api, s));
  return OrtValuePtr(out);
}

Result<std::vector<OrtValuePtr>> OnnxSession::run_many(const char* input_name, const OrtValue* input,
                                                       const std::vector<std::string>& output_names) {
  // These pointers lead into `output_names`, which must stay unchanged until the run returns.
  std::vector<const char*> names;
  for (const auto& n : output_names) {
    if (!has_output(n)) return fail(fmt::format("the model has no output named {}", n));
    names.push_back(n.c_str());
  }
  const OrtApi& api = ort();
  std::vector<OrtValue*> raw(names.size(), nullptr);
  if (OrtStatus* s = api.Run(session_, nullptr, &input_name, &input, 1, names.data(), names.size(), raw.data()))
    return fail(status_text(&api, s));
  std::vector<OrtValuePtr> out;
  // Reserved first so that no allocation can fail while some of the raw outputs still have no
  // owner.
  out.reserve(raw.size());
  for (OrtValue* v : raw) out.emplace_back(v);
  return out;
}

Result<OnnxSession> open_onnx_session(const fs::path& model, unsigned threads) {
  MK_TRY(init_onnxruntime());
  const OrtApi& api = ort();
  OrtSessionOptions* options = nullptr;
  if (OrtStatus* s = api.CreateSessionOptions(&options)) return fail(status_text(&api, s));
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> owned_options(options, api.ReleaseSessionOptions);
  // Clamped to 1 to 1024 before the cast: 0 gives 1, 8 stays 8 and 5000 gives 1024.
  const int count = static_cast<int>(std::min<unsigned>(std::max(threads, 1u), 1024u));
  if (OrtStatus* s = api.SetIntraOpNumThreads(options, count)) return fail(status_text(&api, s));
  // CreateSession writes straight into this object, so a failure in a later step releases the
  // session through its destructor.
  OnnxSession session;
  if (OrtStatus* s = api.CreateSession(g_runtime.env, model.c_str(), options, &session.session_))
    return fail(fmt::format("Couldn't load {}: {}", model.string(), status_text(&api, s)));
  size_t n = 0;
  if (OrtStatus* s = api.SessionGetOutputCount(session.session_, &n)) return fail(status_text(&api, s));
  OrtAllocator* allocator = nullptr;
  if (OrtStatus* s = api.GetAllocatorWithDefaultOptions(&allocator)) return fail(status_text(&api, s));
  for (size_t i = 0; i < n; ++i) {
    char* name = nullptr;
    if (OrtStatus* s = api.SessionGetOutputName(session.session_, i, allocator, &name)) return fail(status_text(&api, s));
    session.outputs_.emplace_back(name);
    // The name was allocated by the runtime and goes back to the same allocator once copied. A
    // failure to free it doesn't fail the load, but its status still has to be released.
    if (OrtStatus* s = api.AllocatorFree(allocator, name)) api.ReleaseStatus(s);
  }
  return session;
}

std::string_view pack_runtime_sha256() { return pack_runtime_item().sha256; }

}  // namespace mk::sense
