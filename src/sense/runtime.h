#pragma once
// ONNX Runtime, found and loaded at run time (it is not linked), its one environment, and the one
// way a model file becomes a session. Every runtime object has exactly one owner here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sense/ort_api.h"

namespace mk::sense {

// The platform's file name of the runtime library, wherever it is looked for.
inline constexpr std::string_view kOnnxRuntimeFile = "libonnxruntime.so.1";
// The API table asked of the library: runtimes 1.23 and newer offer it.
inline constexpr std::uint32_t kOrtApiVersion = 23;

// The process-wide cells the on-device AI commands fill before they touch a model. Each write
// replaces the cell whole. Safe for concurrent use by multiple threads.
void set_models_folder(std::optional<std::filesystem::path> folder);
void set_shipped_onnxruntime(std::optional<std::filesystem::path> library);

// MAVIKORD_MODELS when it is valid UTF-8 naming an existing folder, else the recorded models
// folder when it exists, else none.
std::optional<std::filesystem::path> models_dir();

struct RuntimeCandidate {
  std::filesystem::path path;
  // A library in the models folder, which any of the user's programs can write: loaded only when
  // its content is the model pack's library.
  bool needs_digest = false;
};

// The first existing file of MAVIKORD_ONNXRUNTIME, ZARIM_ONNXRUNTIME, the shipped library, the
// models folder's library and the one the model pack installs under "onnxruntime/".
std::optional<RuntimeCandidate> locate_onnxruntime();

// The runtime reports each start, the model file names and the whole command line (the user's
// paths) to its vendor's telemetry service, and without a network keeps the reports on disk
// for later: under $XDG_CACHE_HOME/Microsoft/DeveloperTools/.onnxruntime and as ".ses" and
// "mat-debug-*.log" files in the temporary folder. The library reads ORT_DISABLE_TELEMETRY as
// it loads, and only that variable stops all of it; turning events off on the environment
// afterwards leaves the process's and the library's own reports going.
// Sets ORT_DISABLE_TELEMETRY=1 in this process's environment unless it already holds that value;
// child processes inherit it. REQUIRES: no other thread reads or changes the environment
// meanwhile, so the program calls it first thing; init_onnxruntime calls it again under its lock
// before the library is loaded, for a process that didn't.
void disable_onnxruntime_telemetry();

// Loads the runtime and creates its environment with telemetry off, once a start has succeeded; a failed start is
// tried again by the next call, so a pack installed meanwhile is picked up without a restart.
// Concurrent callers wait for one attempt. A loaded library stays loaded.
Status init_onnxruntime();

// The bound API table; only valid after init_onnxruntime() succeeded.
const OrtApi& ort();

struct ValueRelease {
  void operator()(OrtValue* v) const;
};
using OrtValuePtr = std::unique_ptr<OrtValue, ValueRelease>;

// An input tensor over memory the caller keeps alive until the run ends.
Result<OrtValuePtr> make_tensor(const float* data, std::size_t count, const std::vector<std::int64_t>& shape);
Result<OrtValuePtr> make_tensor(const std::int64_t* data, std::size_t count, const std::vector<std::int64_t>& shape);

// The values of the output `name` as 32-bit floats, in order; an output of another element type
// is refused with a sentence naming both.
Result<std::vector<float>> output_floats(const OrtValue* value, std::string_view name);

// One inference session of one model file. Not safe for concurrent runs: its owner serialises
// them.
class OnnxSession {
 public:
  OnnxSession(OnnxSession&&) noexcept;
  OnnxSession& operator=(OnnxSession&&) noexcept;
  ~OnnxSession();

  const std::vector<std::string>& output_names() const { return outputs_; }
  bool has_output(std::string_view name) const;

  // Runs the model with one named input and answers the named output. The run's failure is the
  // runtime's own text; an output the model lacks fails before the run.
  Result<OrtValuePtr> run(const char* input_name, const OrtValue* input, const std::string& output_name);
  // The same with several outputs from one run, answered in the order named.
  Result<std::vector<OrtValuePtr>> run_many(const char* input_name, const OrtValue* input,
                                            const std::vector<std::string>& output_names);

 private:
  friend Result<OnnxSession> open_onnx_session(const std::filesystem::path&, unsigned);
  OnnxSession() = default;
  OrtSession* session_ = nullptr;
  std::vector<std::string> outputs_;
};

// Starts the runtime when needed, then opens the model with `threads` intra-op threads (0 counts
// as 1) and every other option at the runtime's defaults.
Result<OnnxSession> open_onnx_session(const std::filesystem::path& model, unsigned threads);

// The SHA-256 of the model pack's runtime library, the one library the models folder may supply.
std::string_view pack_runtime_sha256();

}  // namespace mk::sense
