// The model pack's two long steps, measured by bench/sense/pack.sh against the plain tools on
// the same files in the same run:
//   pack_bench fetch MODELS            hashes every file of MODELS as pack_items_to_fetch does
//   pack_bench install APPDATA URL SIZE SHA256
//                                      one plain item of SIZE bytes through sense_install
// Each prints its seconds, and `install` its peak resident memory in KiB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands.h"
#include "sense/pack.h"
#include "sense_cmd/pack_commands.h"
#include "sense_cmd/sense_state.h"

namespace mk {
void register_sense_cmd_commands(CommandTable& t, Services& services);
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int fetch(const std::filesystem::path& models) {
  std::vector<mk::sense::PackItem> table;
  for (const auto& e : std::filesystem::directory_iterator(models))
    table.push_back({e.path().filename().string(), "", "", "", e.file_size()});
  const auto t0 = std::chrono::steady_clock::now();
  const auto fetched = mk::sense::pack_items_to_fetch(models, table);
  std::printf("fetch %zu files %.3f s\n", fetched.size(), seconds_since(t0));
  return fetched.size() == table.size() ? 0 : 1;
}

int install(const std::filesystem::path& app_data, const std::string& url, std::uint64_t size, const std::string& sha) {
  mk::NullEventSink events;
  mk::OpenedFiles opened;
  mk::Services services(events, opened);
  services.folders.app_data = app_data;
  mk::CommandTable table;
  {
    auto as = table.registering_as("sense_cmd");
    mk::register_sense_cmd_commands(table, services);
  }
  mk::sense_state(services).pack = {{"big.onnx", url, "", sha, size}};
  const auto t0 = std::chrono::steady_clock::now();
  auto done = mk::sense_install(services, events);
  const double took = seconds_since(t0);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("install %s %.3f s peak %ld KiB\n", done ? "ok" : done.error().c_str(), took, usage.ru_maxrss);
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "fetch") return fetch(a[1]);
  if (a.size() == 5 && a[0] == "install") return install(a[1], a[2], std::stoull(a[3]), a[4]);
  std::fprintf(stderr, "usage: pack_bench fetch MODELS | install APPDATA URL SIZE SHA256\n");
  return 2;
}
