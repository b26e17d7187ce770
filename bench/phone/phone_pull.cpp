// phone_pull: the pull of a phone's files beside curl fetching the same URLs in one keep-alive
// run, from the stand-in app on 127.0.0.1.
//   phone_pull [small files = 2000] [large MiB = 150] [entries of the unchanged list = 10000] [rounds = 3]
// Targets: the pull at most 1.2 times curl's time; an unchanged re-pull one request, within 2
// times curl's fetch of the list; under 64 MiB resident above idle while the large files stream.
//
// The pull ends with one flush of the file system, and on a disk other programs write to that
// flush varies by seconds from run to run; so the small files are fetched in rounds (curl,
// curl and one flush, the pull), each figure the median of its rounds, and once more into a
// folder in memory (/dev/shm), where the flush costs nothing and the fetch alone is compared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "fakes/fake_phone.h"
#include "phone/phone_client.h"
#include "platform/file_system_flush.h"
#include "phone/phone_pull.h"
#include "platform/process.h"
#include "platform/stream_file.h"
#include "support/peak_memory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kToken = "bench-token-0123456789";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void fill(const fs::path& file, std::size_t bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::string block(1 << 20, 'p');
  for (std::size_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

// curl fetching `paths` in one run, keep-alive, each into a file of its own as the pull does;
// its wall time.
// With `flushed`, the time includes one flush of its files to the device, as the pull makes
// before it records them.
double curl_time(int port, const std::vector<std::string>& paths, const fs::path& work, bool flushed = false) {
  const fs::path config = work / "curl.conf";
  const fs::path out = work / "curl-out";
  fs::create_directories(out);
  {
    std::ofstream c(config);
    c << "header = \"Authorization: Bearer " << kToken << "\"\nsilent\n";
    int n = 0;
    for (const auto& p : paths)
      c << "url = \"http://127.0.0.1:" << port << p << "\"\noutput = \"" << (out / std::to_string(n++)).string() << "\"\n";
  }
  mk::ProcessOptions o;
  o.time_limit = std::chrono::minutes(10);
  auto t = Clock::now();
  auto r = mk::run_process({"curl", "--noproxy", "*", "--config", config.string()}, o);
  if (flushed) {
    // After the writes: enough for a timing, as the flush itself forces everything written.
    if (auto whole = mk::FileSystemFlush::open(out.string())) (void)whole->flush();
  }
  double s = seconds_since(t);
  if (!r || r->exit_code != 0) std::fprintf(stderr, "curl failed\n");
  fs::remove_all(out);
  return s;
}

std::vector<std::string> urls_of(const fs::path& shared) {
  std::vector<std::string> out{"/v1/files"};
  for (const auto& e : fs::recursive_directory_iterator(shared))
    if (e.is_regular_file()) out.push_back("/v1/files/" + mk::escape_url_path(fs::relative(e.path(), shared).generic_string()));
  return out;
}

double pull_time(mk::test::FakePhone& phone, const fs::path& into, std::uint64_t* copied = nullptr) {
  auto client = *mk::phone_http_client();
  auto t = Clock::now();
  auto r = mk::pull_phone_files(client, mk::phone_base_url("127.0.0.1", static_cast<std::uint16_t>(phone.port())), kToken, into);
  double s = seconds_since(t);
  if (!r) std::fprintf(stderr, "pull failed: %s\n", r.error().c_str());
  else if (copied) *copied = r->copied;
  return s;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int small = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int large_mib = argc > 2 ? std::atoi(argv[2]) : 150;
  const int entries = argc > 3 ? std::atoi(argv[3]) : 10000;
  const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 3);
  const fs::path work = fs::temp_directory_path() / fmt::format("mavikord-bench-phone-{}", ::getpid());
  fs::create_directories(work);
  for (const char* phase : {"small", "large", "many"}) fs::create_directories(work / phase);

  mk::test::FakePhone phone;
  phone.require_token(kToken);

  // Many small files.
  for (int i = 0; i < small; ++i) fill(work / "small" / "Photos" / fmt::format("{:05}.jpg", i), 256 * 1024);
  phone.share(work / "small");
  const auto small_urls = urls_of(work / "small");
  std::vector<double> curls, curls_flushed, pulls;
  for (int round = 0; round < rounds; ++round) {
    curls.push_back(curl_time(phone.port(), small_urls, work));
    curls_flushed.push_back(curl_time(phone.port(), small_urls, work, true));
    pulls.push_back(pull_time(phone, work / "pulled-small"));
    fs::remove_all(work / "pulled-small");
  }
  const double curl_small = median(curls), curl_small_flushed = median(curls_flushed), ours_small = median(pulls);
  fmt::print("{} x 256 KiB, median of {}: pull {:.2f} s, curl {:.2f} s, ratio {:.2f} (target <= 1.2); curl and one flush "
             "{:.2f} s, ratio {:.2f}\n",
             small, rounds, ours_small, curl_small, ours_small / curl_small, curl_small_flushed,
             ours_small / curl_small_flushed);
  std::fflush(stdout);
  const fs::path memory = fmt::format("/dev/shm/mavikord-bench-phone-{}", ::getpid());
  if (fs::is_directory("/dev/shm")) {
    std::vector<double> curls_memory, pulls_memory;
    for (int round = 0; round < rounds; ++round) {
      fs::create_directories(memory);
      curls_memory.push_back(curl_time(phone.port(), small_urls, memory));
      pulls_memory.push_back(pull_time(phone, memory / "pulled-small"));
      fs::remove_all(memory);
    }
    const double curl_memory = median(curls_memory), ours_memory = median(pulls_memory);
    fmt::print("  into memory, median of {}: pull {:.2f} s, curl {:.2f} s, ratio {:.2f}\n", rounds, ours_memory,
               curl_memory, ours_memory / curl_memory);
    std::fflush(stdout);
  }
  fs::remove_all(work / "small");

  // Three large files, and the memory they take.
  for (int i = 0; i < 3; ++i) fill(work / "large" / "Photos" / fmt::format("clip{}.mov", i), std::size_t(large_mib) << 20);
  phone.share(work / "large");
  double curl_large = curl_time(phone.port(), urls_of(work / "large"), work);
  double curl_large_flushed = curl_time(phone.port(), urls_of(work / "large"), work, true);
  const long idle = mk::bench::status_kib("VmRSS:");
  mk::bench::reset_peak();
  double ours_large = pull_time(phone, work / "pulled-large");
  const long peak = mk::bench::peak_rss_kib();
  fmt::print("3 x {} MiB: pull {:.2f} s, curl {:.2f} s, ratio {:.2f} (target <= 1.2); curl and one flush {:.2f} s, ratio "
             "{:.2f}; resident above idle {:.1f} MiB (target < 64)\n",
             large_mib, ours_large, curl_large, ours_large / curl_large, curl_large_flushed, ours_large / curl_large_flushed,
             (peak - idle) / 1024.0);
  std::fflush(stdout);
  fs::remove_all(work / "large");
  fs::remove_all(work / "pulled-large");

  // An unchanged phone: one request for the list.
  for (int i = 0; i < entries; ++i) fill(work / "many" / "Photos" / fmt::format("{:05}.txt", i), 16);
  phone.share(work / "many");
  pull_time(phone, work / "pulled-many");
  const std::size_t before = phone.requests().size();
  std::uint64_t copied = 1;
  double ours_again = pull_time(phone, work / "pulled-many", &copied);
  const std::size_t asked = phone.requests().size() - before;
  double curl_list = curl_time(phone.port(), {"/v1/files"}, work);
  fmt::print("unchanged {} entries: {} request(s), {} copied, pull {:.3f} s, curl of the list {:.3f} s, ratio {:.2f} "
             "(target <= 2)\n",
             entries, asked, copied, ours_again, curl_list, ours_again / curl_list);
  fs::remove_all(work);
  return 0;
}
