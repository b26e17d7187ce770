/*
 * Prepares what the on-device model tests run on by starting outside programs, and gives back an
 * empty result with a reason when one of them fails. The path to the models begins with a hash of
 * the generator script, which names the folder; the shared maker then runs the script only if that
 * folder has no `done` marker. The runtime library is only looked up, while reference ids are
 * computed by node on each call.
 */
#include "sense_fixtures.h"

#include <unistd.h>

#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk::test {

namespace fs = std::filesystem;

fs::path made_once(const std::string& name, const std::vector<std::string>& argv, int limit, const std::string& failed,
                   std::string* why) {
  const fs::path dir = fs::path(MAVIKORD_BINARY_DIR) / name;
  std::error_code ec;
  if (fs::exists(dir / "done", ec)) return dir;
  // Written beside and renamed into place, so concurrent test processes never see half of it.
  const fs::path tmp = fs::path(MAVIKORD_BINARY_DIR) / (name + ".tmp." + std::to_string(::getpid()));
  fs::remove_all(tmp, ec);
  ProcessOptions opts;
  opts.time_limit = std::chrono::seconds(limit);
  std::vector<std::string> args = argv;
  args.push_back(tmp.string());
  auto r = run_process(args, opts);
  if (!r || !r->succeeded()) {
    if (why) *why = failed + ": " + (r ? r->err : r.error());
    fs::remove_all(tmp, ec);
    return {};
  }
  // Written last, once the command has succeeded, because this marker and not the folder itself is
  // what later callers test for.
  write_file(tmp / "done", "");
  // If another process renamed its folder here first, this rename onto a filled folder fails; the
  // error is ignored, the spare copy is deleted, and the check below accepts the other process's
  // folder.
  fs::rename(tmp, dir, ec);
  fs::remove_all(tmp, ec);
  return fs::exists(dir / "done") ? dir : fs::path();
}

fs::path sense_models(std::string* why) {
  // Keyed by the generator's own text, so models made by an older script are never reused.
  const std::string script = std::string(MAVIKORD_SOURCE_DIR) + "/tests/support/make_models.py";
  std::uint64_t key = 14695981039346656037ull;
  // Reading bytes as unsigned keeps values above 127 from sign-extending into the key; the product
  // wraps modulo 2^64.
  for (unsigned char c : read_file(script)) key = (key ^ c) * 1099511628211ull;
  return made_once(fmt::format("sense_models-{:016x}", key), {"/usr/bin/python3", script}, 120,
                   "the test models couldn't be made (install python3-onnx with scripts/setup.sh)", why);
}

fs::path ort_library() {
  const fs::path lib = fs::path(MAVIKORD_SOURCE_DIR) /
                       "tests/support/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
  std::error_code ec;
  return fs::is_regular_file(lib, ec) ? lib : fs::path();
}

std::vector<std::vector<std::uint32_t>> oracle_ids(const fs::path& tokenizer, const std::vector<std::string>& texts,
                                                   std::string* why) {
  TempDir tmp;
  write_file(tmp / "texts.json", nlohmann::json(texts).dump());
  ProcessOptions opts;
  opts.time_limit = std::chrono::seconds(60);
  auto r = run_process({"node", std::string(MAVIKORD_SOURCE_DIR) + "/tests/support/tokenizer_oracle.mjs", tokenizer.string(),
                        (tmp / "texts.json").string()},
                       opts);
  if (!r || !r->succeeded()) {
    *why = "the reference tokenizer didn't run (scripts/setup.sh installs it): " + (r ? r->err : r.error());
    return {};
  }
  return nlohmann::json::parse(r->out).get<std::vector<std::vector<std::uint32_t>>>();
}

}  // namespace mk::test
