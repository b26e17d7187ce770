// How fast a member folder is taken in and a bundle unpacked, beside the system's own tools on
// the same files in the same run:
//   - a 1.5 GiB member folder (4 sealed files of 190 MiB, 2,000 plain photos of 300 KiB): the
//     first intake against `cp -r` of the folder plus `openssl dgst -sha256` of its plain
//     files, at most 1.5 ×; an unchanged second intake against `openssl dgst -sha256` over the
//     member copy, at most 1.25 ×; peak resident memory of an intake at most twice the largest
//     file + 32 MiB;
//   - unpacking a bundle at the size limit (four entries of 195 MiB, 780 MiB in all) against
//     `unzip -q -d`, at most 1.25 ×, with peak resident memory under 48 MiB.
// The first intake flushes what it wrote to the disk before it answers; the figure beside cp
// with its own flush is printed too.
// Run by hand: crew_intake [work folder, $TMPDIR or /tmp unless told]. Needs python3 with
// cryptography (the phone stand-in signs and seals), openssl and unzip. Removes what it made.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crew/bundles.h"
#include "crew/member_intake.h"
#include "offload/hashes.h"
#include "support/flush_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSealed = 190u << 20;
constexpr int kSealedCount = 4;
constexpr std::size_t kPhoto = 300u << 10;
constexpr int kPhotoCount = 2000;
constexpr std::size_t kBundleEntry = 195u << 20;

const mk::ShootKeyBytes kKey = [] {
  mk::ShootKeyBytes k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(i * 5 + 3);
  return k;
}();

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run(const std::string& line) {
  if (std::system(line.c_str()) != 0) {
    fmt::print(stderr, "failed: {}\n", line);
    std::exit(1);
  }
}

std::string phone(const std::string& args) {
  return "python3 " + quoted(std::string(MAVIKORD_SOURCE_DIR) + "/tests/support/field_phone.py") + " " + args;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string noise(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const auto v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

double seconds(const std::function<void()>& job) {
  const auto t0 = std::chrono::steady_clock::now();
  job();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `job` in a child process; its wall time and peak resident memory in MiB.
std::pair<double, double> in_child(const std::function<void()>& job) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    job();
    _exit(0);
  }
  int status = 0;
  struct rusage use {};
  wait4(pid, &status, 0, &use);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "the measured job failed\n");
    std::exit(1);
  }
  return {t, use.ru_maxrss / 1024.0};
}

void drop_caches_hint(const fs::path& work) { mk::bench::flush_folder(work); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  const fs::path work = root / fmt::format("mavikord-bench-intake-{}", getpid());
  const fs::path src = work / "phone", support = work / "support", pem = work / "phone.pem";
  fs::create_directories(src);
  std::mt19937_64 rng(7);

  // The phone's key and folder.
  FILE* p = popen(phone("key " + quoted(pem.string())).c_str(), "r");
  char buf[512] = {};
  const std::size_t got = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  const std::string device_key = nlohmann::json::parse(std::string(buf, got))["compressed"];
  auto sign = [&](const nlohmann::json& j, const fs::path& out) {
    write(work / "unsigned", j.dump());
    run(phone("sign " + quoted(pem.string()) + " " + quoted((work / "unsigned").string()) + " " + quoted(out.string())));
  };
  nlohmann::json files = nlohmann::json::array();
  std::string key_hex;
  mk::append_hex_lower(key_hex, std::string_view(reinterpret_cast<const char*>(kKey.data()), kKey.size()));
  for (int i = 0; i < kSealedCount; ++i) {
    const std::string rel = fmt::format("Reports/clip{}.mov", i);
    const std::string plain = noise(rng, kSealed);
    write(work / "plain.tmp", plain);
    fs::create_directories(src / "Reports");
    run(phone("seal " + key_hex + " 1 " + quoted((work / "plain.tmp").string()) + " " + quoted((src / (rel + ".enc")).string())));
    files.push_back({{"path", rel}, {"sha256", mk::sha256_hex(plain)}, {"enc", true}});
  }
  fs::remove(work / "plain.tmp");
  for (int i = 0; i < kPhotoCount; ++i) {
    const std::string rel = fmt::format("Photos/{:02}/p{:04}.jpg", i / 100, i);
    const std::string bytes = noise(rng, kPhoto);
    write(src / rel, bytes);
    files.push_back({{"path", rel}, {"sha256", mk::sha256_hex(bytes)}});
  }
  sign({{"shootId", "s1"}, {"memberId", "m1"}, {"deviceId", "d1"}, {"deviceKey", device_key}}, src / "hello.json");
  sign({{"shootId", "s1"}, {"memberId", "m1"}, {"deviceId", "d1"}, {"seq", 1}, {"files", files}}, src / "index.json");

  auto intake = [&] {
    auto r = mk::ingest_member_folder(support, src, kKey);
    if (!r || !r->refused.empty()) std::exit(1);
  };
  drop_caches_hint(work);
  const double tools = seconds([&] {
    run("cp -r " + quoted(src.string()) + " " + quoted((work / "cp").string()));
    run("find " + quoted((src / "Photos").string()) + " -type f -print0 | xargs -0 openssl dgst -sha256 > /dev/null");
  });
  // The intake flushes what it wrote before it answers (the phone may delete its copies once
  // told they arrived); cp doesn't, so its flush is timed apart.
  const double flush = seconds([&] { mk::bench::flush_folder(work); });
  fs::remove_all(work / "cp");
  drop_caches_hint(work);
  const auto [first, first_rss] = in_child(intake);
  const fs::path copy = support / "field-shoots" / "s1" / "m1";
  const double dgst = seconds([&] {
    run("find " + quoted(copy.string()) + " -type f \\( -path '*/Photos/*' -o -path '*/Reports/*' \\) -print0 | xargs -0 openssl dgst -sha256 > /dev/null");
  });
  const auto [second, second_rss] = in_child(intake);
  const double rss_bound = 2.0 * 190 + 32;
  fmt::print("first intake {:.2f} s vs cp -r + openssl dgst {:.2f} s: {:.2f} x (at most 1.5); with cp's data flushed "
             "too ({:.2f} s): {:.2f} x\n",
             first, tools, first / tools, tools + flush, first / (tools + flush));
  fmt::print("second intake {:.2f} s vs openssl dgst of the copy {:.2f} s: {:.2f} x (at most 1.25)\n", second, dgst,
             second / dgst);
  fmt::print("peak resident {:.0f} / {:.0f} MiB (at most {:.0f})\n", first_rss, second_rss, rss_bound);
  fs::remove_all(support);
  fs::remove_all(src);

  // A bundle at the size limit, of the phone's hello alone: the intake then only connects.
  fs::create_directories(src);
  sign({{"shootId", "s1"}, {"memberId", "m1"}, {"deviceId", "d1"}, {"deviceKey", device_key}}, src / "hello.json");
  nlohmann::json spec = nlohmann::json::array({{{"name", "hello.json"}, {"file", (src / "hello.json").string()}}});
  for (int i = 0; i < 4; ++i) {
    const fs::path part = work / fmt::format("entry{}", i);
    // Half noise, half repeats: deflate has work to do on both.
    std::string bytes = noise(rng, kBundleEntry / 2);
    bytes += bytes;
    write(part, bytes);
    spec.push_back({{"name", fmt::format("Photos/e{}.bin", i)}, {"file", part.string()}});
  }
  write(work / "spec.json", spec.dump());
  const fs::path bundle = work / "b.mksync";
  run(phone("bundle " + quoted(bundle.string()) + " " + quoted((work / "spec.json").string())));
  for (int i = 0; i < 4; ++i) fs::remove(work / fmt::format("entry{}", i));
  const fs::path tmp = work / "tmp";
  fs::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  drop_caches_hint(work);
  const double unzip = seconds([&] { run("unzip -q -d " + quoted((work / "unzipped").string()) + " " + quoted(bundle.string())); });
  fs::remove_all(work / "unzipped");
  const auto [unpack, unpack_rss] = in_child([&] {
    auto r = mk::add_bundle(bundle, {support, std::nullopt, std::nullopt});
    if (!r) {
      fmt::print(stderr, "{}\n", r.error());
      std::exit(1);
    }
  });
  fmt::print("bundle of {} MiB: add_bundle {:.2f} s vs unzip -q -d {:.2f} s: {:.2f} x (at most 1.25); peak resident {:.0f} MiB "
             "(under 48)\n",
             4 * (kBundleEntry >> 20), unpack, unzip, unpack / unzip, unpack_rss);
  fs::remove_all(work);
  return 0;
}
