// er_upload_file against curl's own multipart upload (`curl -F`), both to the same https sink
// in a process of its own, in one run: a 1 GiB clip and a 20 MB JPEG.
//   upload_bench [FOLDER]     FOLDER holds the files (default /dev/shm, else $TMPDIR or /tmp)
// Targets: at most 1.2 x curl's time; under 64 MiB of added peak resident memory for the
// 1 GiB file (the body is streamed, never held).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "conservation/earthranger.h"
#include "platform/credentials.h"
#include "platform/process.h"
#include "support/peak_memory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds everything the comparison needs in a temporary folder: a throwaway certificate authority,
// a server certificate signed by it, and the two files to send. It then starts the sink as a child
// and learns its port from the line the child prints. Both sides upload to that port in turns,
// three rounds per file, and the best time of each side and the highest memory rise decide the
// result. The pipe to the sink's stdin stays open throughout, since closing it is what ends the
// sink.
extern char** environ;

namespace {

using mk::bench::reset_peak;
using mk::bench::status_kib;

bool run(const std::vector<std::string>& argv) {
  auto r = mk::run_process(argv, {.time_limit = 600s});
  if (!r || !r->succeeded()) {
    std::fprintf(stderr, "failed: %s: %s\n", argv[0].c_str(), r ? r->err.c_str() : r.error().c_str());
    return false;
  }
  return true;
}


// The defaults mean "not running": `stop_sink` skips a negative `to_child` or `pid`, and `port` 0
// tells `main` that the start failed.
struct Sink {
  pid_t pid = -1;
  int to_child = -1;
  int port = 0;
};

Sink start_sink(const std::string& cert, const std::string& key) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // Without this the child would hold the write end of its own stdin and never see the end of file
  // that stops it.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string program = UPLOAD_SINK;
  std::vector<char*> argv = {program.data(), const_cast<char*>(cert.c_str()), const_cast<char*>(key.c_str()), nullptr};
  Sink s;
  if (posix_spawn(&s.pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) return {};
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  s.to_child = in[1];
  FILE* f = fdopen(out[0], "r");
  // Blocks until the sink prints its port. The parent's copy of the write end is closed by now, so
  // a sink that exits early gives end of file here, and port 0, instead of a hang.
  if (std::fscanf(f, "port %d", &s.port) != 1) s.port = 0;
  std::fclose(f);
  return s;
}

// The close must come before the wait: the sink runs until its stdin ends, so waiting first would
// block forever.
void stop_sink(Sink& s) {
  if (s.to_child >= 0) ::close(s.to_child);
  if (s.pid > 0) ::waitpid(s.pid, nullptr, 0);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = argc > 1 ? fs::path(argv[1]) : fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                               : fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string pattern = (base / "mavikord-upload-bench-XXXXXX").string();
  // `mkdtemp` replaces the XXXXXX in place, so `pattern` holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path dir = pattern;
  auto at = [&](const char* n) { return (dir / n).string(); };

  // Clients reach the sink by IP address, so the certificate must list that address as a subject
  // alternative name.
  std::ofstream(at("server.ext")) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto cmd = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), ec.begin(), ec.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The order matters: the last command signs the request from the second with the authority's key
  // and certificate from the first.
  if (!run(cmd({"openssl", "req", "-x509"}, {"-subj", "/CN=bench authority", "-days", "1", "-addext",
                                            "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
                                            "-keyout", at("ca.key"), "-out", at("ca.pem")})) ||
      !run(cmd({"openssl", "req"}, {"-subj", "/CN=127.0.0.1", "-keyout", at("key.pem"), "-out", at("server.csr")})) ||
      !run({"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
            "-CAcreateserial", "-days", "1", "-extfile", at("server.ext"), "-out", at("cert.pem")}))
    return 1;

  // The clip is sparse (no disk or memory of its own); the JPEG is 20 MB of noise.
  {
    int fd = ::open(at("clip.mov").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, 1LL << 30) != 0) return 1;
    ::close(fd);
    std::string noise(20'000'000, '\0');
    std::mt19937_64 rng(42);
    // Eight bytes per draw: 20,000,000 / 8 is 2,500,000 draws with no bytes left over. The fixed
    // seed gives the same content on every run.
    for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
      auto v = rng();
      std::memcpy(noise.data() + i, &v, 8);
    }
    std::ofstream(at("IMG_0042.JPG"), std::ios::binary) << noise;
  }

  Sink sink = start_sink(at("cert.pem"), at("key.pem"));
  if (sink.port == 0) {
    std::fprintf(stderr, "the sink did not start\n");
    return 1;
  }
  const std::string site = "127.0.0.1:" + std::to_string(sink.port);
  mk::MemoryCredentialStore store;
  (void)store.write("Mavikord for Conservation", "earthranger:" + site, "bench-token-1234");
  mk::detail::set_trusted_ca_for_tests(at("ca.pem"));
  mk::EarthRangerReach reach{store, {.connect_limit = 600s, .total_limit = 600s}};

  bool met = true;
  std::printf("%-14s %10s %10s %7s %16s\n", "file", "ours s", "curl s", "ratio", "added peak MiB");
  for (const char* name : {"clip.mov", "IMG_0042.JPG"}) {
    double best_ours = 1e9, best_curl = 1e9;
    long added_kib = 0;
    for (int round = 0; round < 3; ++round) {
      long before = status_kib("VmRSS:");
      // Lowers the peak to the current size, so memory used earlier, such as the noise buffer,
      // isn't counted as the upload's. With 30,000 KiB before and a peak of 42,000, the rise is
      // 12,000 KiB, printed as 11.7 MiB.
      reset_peak();
      auto t = std::chrono::steady_clock::now();
      auto sent = mk::er_upload_file(reach, site, "e1", at(name));
      double ours = seconds_since(t);
      if (!sent) {
        std::fprintf(stderr, "er_upload_file: %s\n", sent.error().c_str());
        return 1;
      }
      added_kib = std::max(added_kib, status_kib("VmHWM:") - before);
      t = std::chrono::steady_clock::now();
      // The time includes starting the curl process, as `run` returns only once it has ended.
      if (!run({"curl", "-sS", "-o", "/dev/null", "--cacert", at("ca.pem"), "-H", "Authorization: Bearer bench-token-1234",
                "-F", std::string("filecontent.file=@") + at(name),
                "https://" + site + "/api/v1.0/activity/event/e1/files/"}))
        return 1;
      best_curl = std::min(best_curl, seconds_since(t));
      best_ours = std::min(best_ours, ours);
    }
    double ratio = best_ours / best_curl;
    double added_mib = static_cast<double>(added_kib) / 1024.0;
    std::printf("%-14s %10.3f %10.3f %7.2f %16.1f\n", name, best_ours, best_curl, ratio, added_mib);
    if (ratio > 1.2) met = false;
    // Only the clip has a memory limit, and exactly 64 MiB misses it, while a ratio of exactly 1.2
    // still passes.
    if (std::string(name) == "clip.mov" && added_mib >= 64) met = false;
  }
  std::printf(met ? "targets met (time <= 1.2 x curl, 1 GiB under 64 MiB added)\n" : "TARGETS MISSED\n");
  stop_sink(sink);
  fs::remove_all(dir);
  // 3 means a missed target, apart from the 1 returned when a step fails.
  return met ? 0 : 3;
}
