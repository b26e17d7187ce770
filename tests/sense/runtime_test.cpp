// Start-up of the runtime, each case in a fresh process: what is found, what is refused, and that
// a failed start is tried again.
#include "sense/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <dlfcn.h>

#include <fmt/format.h>

#include "sense_fixtures.h"
#include "support/temp_dir.h"

namespace mk::sense {
namespace {

namespace fs = std::filesystem;

// A library that has been loaded shows up here by its file path, which is how the tests below tell
// one refused before loading from one loaded and then rejected. The text is read afresh on each
// call, so it reflects the moment of asking.
std::string maps() {
  std::ifstream in("/proc/self/maps");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Linux keeps one entry in this folder for each live thread of the process, the calling one
// included. Only differences between two calls are of use, as the starting number depends on what
// is already running.
int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Runs `body` in a new process; it prints what it found and ends with exit status 0.
#define IN_CHILD(body, expected)                                    \
  EXPECT_EXIT(                                                      \
      {                                                             \
        ::unsetenv("MAVIKORD_ONNXRUNTIME");                         \
        ::unsetenv("ZARIM_ONNXRUNTIME");                            \
        ::unsetenv("MAVIKORD_MODELS");                              \
        body;                                                       \
        std::exit(0);                                               \
      },                                                            \
      ::testing::ExitedWithCode(0), expected)

// The parent lays out the files and each IN_CHILD body does the loading. Settings, environment
// changes and loaded libraries end with the child, so cases can't affect one another, but files a
// child adds or removes under tmp_ stay changed for the parent.
class RuntimeStart : public ::testing::Test {
 protected:
  // The "fast" style forks without running the test program again, so a child sees the paths and
  // files prepared before IN_CHILD just as the parent left them.
  void SetUp() override {
    // Forked children: the runtime is only ever loaded in them, never in this process.
    GTEST_FLAG_SET(death_test_style, "fast");
    lib_ = test::ort_library();
    if (lib_.empty()) GTEST_SKIP() << "run scripts/setup.sh: the ONNX Runtime stand-in is missing";
    fs::create_directories(models_);
  }
  // A small real shared library that is not ONNX Runtime.
  fs::path planted(const fs::path& where) {
    fs::create_directories(where.parent_path());
    // This is a genuine library that the loader would accept. A test that sees it refused
    // therefore knows that it was turned away for not being the runtime, not for being unreadable.
    fs::copy_file("/lib/x86_64-linux-gnu/libbz2.so.1.0", where, fs::copy_options::overwrite_existing);
    return where;
  }
  // Has to stay declared above models_, whose initialiser builds on it; members are initialised in
  // the order they are declared.
  test::TempDir tmp_;
  fs::path models_ = tmp_ / "models";
  fs::path lib_;
};

TEST_F(RuntimeStart, NothingFoundSendsTheUserToTheDownload) {
  // IN_CHILD matches the child's stderr as a regular expression, in which the message's brackets
  // would be special. The child compares the text itself and prints one plain word, or the actual
  // message when it differs.
  IN_CHILD(
      {
        set_models_folder(models_);
        const std::string got = init_onnxruntime().error();
        std::cerr << (got == "ONNX Runtime isn't installed (download the on-device picture model in Settings)" ? "same" : got);
      },
      "same");
}

// The second variable points to a library that works, yet the start must fail: a file named by the
// first variable is final, even when it can't be loaded. A folder there is treated otherwise, as
// the next test shows.
TEST_F(RuntimeStart, EnvironmentFileThatIsNoLibraryFailsNamingIt) {
  const fs::path text = tmp_ / "notes.txt";
  test::write_file(text, "not a library\n");
  IN_CHILD(
      {
        ::setenv("MAVIKORD_ONNXRUNTIME", text.c_str(), 1);
        ::setenv("ZARIM_ONNXRUNTIME", lib_.c_str(), 1);
        const std::string got = init_onnxruntime().error();
        const std::string lead = "ONNX Runtime couldn't be loaded from " + text.string() + ": ";
        std::cerr << (got.starts_with(lead) && got.size() > lead.size() ? "loader's reason" : got);
      },
      "loader's reason");
}

TEST_F(RuntimeStart, EnvironmentFolderIsPassedOverAndTheNextCandidateLoads) {
  // Both answers are printed because they have to agree: the start succeeds, and
  // locate_onnxruntime names the second variable's library as the one chosen.
  IN_CHILD(
      {
        ::setenv("MAVIKORD_ONNXRUNTIME", tmp_.path().c_str(), 1);
        ::setenv("ZARIM_ONNXRUNTIME", lib_.c_str(), 1);
        std::cerr << (init_onnxruntime() ? "ready" : "failed") << " " << locate_onnxruntime()->path.string();
      },
      "ready " + lib_.string() + "$");
}

TEST_F(RuntimeStart, CandidatesComeInOrder) {
  // This copy and the one directly in the models folder are not the runtime; only the one under
  // onnxruntime/ is. The closing "ready" can thus come only from the last candidate, once the
  // other two are out of the way.
  const fs::path shipped = planted(tmp_ / "resources" / "libonnxruntime.so.1");
  planted(models_ / "libonnxruntime.so.1");
  fs::create_directories(models_ / "onnxruntime");
  fs::copy_file(lib_, models_ / "onnxruntime" / "libonnxruntime.so.1");
  // Each name is printed with its needs_digest flag straight after it, so "libonnxruntime.so.11"
  // is the file name followed by 1. Libraries from the models folder need a digest (1), while the
  // shipped one doesn't (0). Setting the shipped path puts it ahead of both models folder copies.
  IN_CHILD(
      {
        set_models_folder(models_);
        auto first = locate_onnxruntime();
        set_shipped_onnxruntime(shipped);
        auto second = locate_onnxruntime();
        fs::remove(models_ / "libonnxruntime.so.1");
        set_shipped_onnxruntime(std::nullopt);
        auto third = locate_onnxruntime();
        std::cerr << first->path.filename().string() << first->needs_digest << " "
                  << second->path.parent_path().filename().string() << second->needs_digest << " "
                  << third->path.parent_path().filename().string() << third->needs_digest << " "
                  << (init_onnxruntime() ? "ready" : "failed");
      },
      "libonnxruntime.so.11 resources0 onnxruntime1 ready$");
}

// The runtime's vendor hears nothing: the variable that stops its telemetry holds 1 before the
// library loads, also in a process that hadn't set it or had set it otherwise, and the
// environment's own events are turned off as well; a runtime that won't turn them off isn't run.
TEST_F(RuntimeStart, TelemetryIsOffBeforeTheLibraryLoadsAndOnItsEnvironment) {
  const std::string fake = FAKE_ONNXRUNTIME;
  // Reads what the fake library noted about its own start. RTLD_NOLOAD yields a handle only if the
  // library is already in the process, so looking can't load it by accident and spoil the value
  // noted at load.
  auto seen = [&] {
    void* h = ::dlopen(fake.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return std::string("not loaded");
    auto* variable = static_cast<const char*>(::dlsym(h, "fake_ort_variable_at_load"));
    auto* calls = static_cast<const int*>(::dlsym(h, "fake_ort_disable_calls"));
    auto* ours = static_cast<const int*>(::dlsym(h, "fake_ort_disabled_env_is_ours"));
    return fmt::format("variable at load {}, disabled {} time(s) on its environment {}", variable, *calls, *ours);
  };
  // The empty entry stands for a variable that isn't set at all, and "0" for one set to leave
  // telemetry on. Both must end as 1.
  for (const char* before : {"", "0"}) {
    SCOPED_TRACE(before);
    IN_CHILD(
        {
          if (*before) ::setenv("ORT_DISABLE_TELEMETRY", before, 1);
          else ::unsetenv("ORT_DISABLE_TELEMETRY");
          ::setenv("MAVIKORD_ONNXRUNTIME", fake.c_str(), 1);
          auto started = init_onnxruntime();
          std::cerr << (started ? "ready" : started.error()) << "; " << seen();
        },
        "^ready; variable at load 1, disabled 1 time\\(s\\) on its environment 1$");
  }
  // When the library refuses to turn its events off, the whole start fails and the library's own
  // reason is passed on after the fixed opening words.
  IN_CHILD(
      {
        ::setenv("FAKE_ORT_REFUSE_DISABLE", "1", 1);
        ::setenv("MAVIKORD_ONNXRUNTIME", fake.c_str(), 1);
        std::cerr << init_onnxruntime().error();
      },
      "^ONNX Runtime couldn't start: telemetry can't be turned off in this build$");
}

TEST_F(RuntimeStart, PlantedModelsFolderLibraryIsRefusedUnloaded) {
  // The planted file sits exactly where the pack installs its library and would load without
  // trouble. "unmapped" therefore shows that the check comes before the load, when none of the
  // file's code can have run.
  const fs::path fake = planted(models_ / "onnxruntime" / "libonnxruntime.so.1");
  IN_CHILD(
      {
        set_models_folder(models_);
        std::cerr << init_onnxruntime().error() << (maps().find(fake.string()) == std::string::npos ? " unmapped" : " MAPPED");
      },
      "ONNX Runtime couldn't be loaded from " + fake.string() + ": it isn't the model pack's library unmapped$");
}

TEST_F(RuntimeStart, PackCopiedInAfterAFailureLoadsOnTheNextTry) {
  const fs::path installed = models_ / "onnxruntime" / "libonnxruntime.so.1";
  // Nothing calls init_onnxruntime again after the copy, so open_onnx_session has to start the
  // runtime itself. The model is missing on purpose: an error naming the model, not the runtime,
  // proves that the start got through. Had the first failure been remembered, the second number
  // would be 0.
  IN_CHILD(
      {
        set_models_folder(models_);
        const bool first = !init_onnxruntime();
        fs::create_directories(installed.parent_path());
        fs::copy_file(lib_, installed);
        auto second = open_onnx_session(tmp_ / "missing.onnx", 1);
        const bool names_model = second.error().starts_with("Couldn't load " + (tmp_ / "missing.onnx").string() + ": ");
        std::cerr << first << " " << names_model << (maps().find(installed.string()) != std::string::npos ? " mapped" : "");
      },
      "1 1 mapped");
}

TEST_F(RuntimeStart, ThreadCountZeroGivesOneIntraOpThread) {
  std::string why;
  const fs::path dir = test::sense_models(&why);
  if (dir.empty()) GTEST_SKIP() << why;
  const fs::path model = dir / "models" / "mean-picture.onnx";
  // The baseline is taken after the start, which leaves the runtime's own threads out. The calling
  // thread does a share of the work, so a session of one thread adds 0 and a session of three adds
  // 2; the final 1 says both sessions opened. Exit status 2 makes a failed start fail the test,
  // whatever was printed.
  IN_CHILD(
      {
        ::setenv("MAVIKORD_ONNXRUNTIME", lib_.c_str(), 1);
        if (!init_onnxruntime()) std::exit(2);
        const int before = thread_count();
        auto zero = open_onnx_session(model, 0);
        const int after_zero = thread_count();
        auto three = open_onnx_session(model, 3);
        const int after_three = thread_count();
        std::cerr << (after_zero - before) << " " << (after_three - after_zero) << " " << (zero && three);
      },
      "0 2 1$");
}

}  // namespace
}  // namespace mk::sense
