#include "helper_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "support/sanitizer_env.h"

namespace mk::rawclip_test {

using namespace std::chrono_literals;

// log_ is built from dir_, so dir_ must be declared before it.
Helper::Helper() : log_(dir_.path() / "decoder.log") {}

HelperRun Helper::run(const std::vector<std::string>& args,
                      std::vector<std::pair<std::string, std::string>> env) const {
  std::vector<std::string> argv = {MAVIKORD_RAWCLIP_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.time_limit = 240s;
  o.working_dir = dir_.path();
  o.remove_env = {"MAVIKORD_R3D_STANDIN_START"};
  o.extra_env = {{"MAVIKORD_RAWCLIP_LIBS", MAVIKORD_R3D_STANDIN_DIR},
                 {"MAVIKORD_R3D_STANDIN_LOG", log_.string()}};
  // Under the sanitizers an allocation too large for memory must still come back empty, as
  // it does in a plain build, so the helper can answer it.
  o.extra_env.push_back(test::asan_options_with("allocator_may_return_null=1"));
  // A caller's value replaces the default of the same name; other names are added.
  for (auto& e : env) {
    auto same = std::find_if(o.extra_env.begin(), o.extra_env.end(), [&](auto& x) { return x.first == e.first; });
    if (same != o.extra_env.end()) {
      same->second = std::move(e.second);
    } else {
      o.extra_env.push_back(std::move(e));
    }
  }
  auto r = run_process(argv, o);
  // -1 means the process couldn't be run, -2 that it ran out of time.
  if (!r) return {-1, "", r.error()};
  return {r->timed_out ? -2 : r->exit_code, r->out, r->err};
}

std::string Helper::clip(const std::string& name, const std::string& json) const {
  test::write_file(dir_.path() / name, json);
  return (dir_.path() / name).string();
}

std::vector<std::string> Helper::take_log() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  // A missing log gives an empty list, and removing it is no error.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  std::filesystem::remove(log_);
  return lines;
}

std::string log_field(const std::string& line, const std::string& key) {
  // The leading space stops a key from matching the end of a longer one.
  std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  // For the last field find returns npos, and substr then runs to the end.
  return line.substr(at, line.find(' ', at) - at);
}

std::vector<std::string> lines_of(const std::vector<std::string>& log, const std::string& word) {
  std::vector<std::string> out;
  for (const auto& l : log) {
    if (l.rfind(word, 0) == 0) out.push_back(l);
  }
  return out;
}

std::string python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_process(argv, {.time_limit = 60s});
  // Failures come back as text, so the caller's comparison shows them.
  if (!r) return "python3 failed: " + r.error();
  if (!r->succeeded()) return "python3 failed: " + r->err;
  return r->out;
}

std::uint8_t standin_red(std::uint64_t x, std::uint64_t d, std::uint64_t width) {
  // x * d is the column in the full clip: 512 at divisor 8 of 8192 gives 127.
  return static_cast<std::uint8_t>(x * d * 255 / width);
}
std::uint8_t standin_green(std::uint64_t y, std::uint64_t d, std::uint64_t height) {
  return static_cast<std::uint8_t>(y * d * 255 / height);
}
std::uint8_t standin_blue(std::uint64_t frame) { return static_cast<std::uint8_t>((frame * 29) % 256); }
std::uint32_t standin_sample(std::uint64_t i, std::uint32_t channel) {
  // The product is cut to 32 bits, and unsigned wrapping is well defined.
  return static_cast<std::uint32_t>(i * 2654435761u) + channel * 40503u;
}

}  // namespace mk::rawclip_test
