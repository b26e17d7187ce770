// How fast sealed shoot files are made and opened, and signed phone files checked, beside
// openssl's own figures for the same primitives on this machine in the same run:
//   - seal and open one 200 MiB file (the intake's largest) and 1,000 files of 64 KiB, against
//     `openssl speed -evp aes-256-gcm -bytes 16384`: each should reach 0.8 of its throughput;
//   - the peak resident memory of sealing and of opening the 200 MiB file, each in a process of
//     its own that holds the input as a caller would: at most 2.1 × the file + 16 MiB;
//   - verify_signed_json of a 1 KiB hello.json against `openssl speed ecdsap256`'s verify
//     rate: at least 0.5 of it (the call also decodes the key and the signature and parses the
//     message).
// Run by hand: crew_crypto [seconds for openssl speed, 3 unless told]. Best of three tries each
// (five for the 200 MiB file, whose fresh memory suffers most on a busy machine); openssl is
// measured before and after, and the ratios are to the mean.
#include <openssl/ec.h>
#include <openssl/evp.h>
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
#include <string>

#include <fmt/format.h>

#include "common/base64.h"
#include "crew/shoot_crypto.h"
#include "crew/signed_files.h"
#include "platform/huge_pages.h"

namespace {

constexpr std::size_t kBig = 200u << 20;
constexpr std::size_t kSmall = 64u << 10;
constexpr int kSmallCount = 1000;
const mk::ShootKeyBytes kKey = [] {
  mk::ShootKeyBytes k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(i * 7 + 1);
  return k;
}();

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double best_of(const std::function<void()>& job, int tries = 3) {
  double best = 1e9;
  for (int k = 0; k < tries; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    job();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

std::string run(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The last number of the line that starts with `label` (openssl speed's table).
double figure(const std::string& out, const std::string& label, int from_end) {
  auto at = out.rfind(label);
  if (at == std::string::npos) return -1;
  std::string line = out.substr(at, out.find('\n', at) - at);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < line.size();) {
    auto j = line.find_first_of(" \t", i);
    if (j == std::string::npos) j = line.size();
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  if (static_cast<int>(words.size()) < from_end) return -1;
  return std::atof(words[words.size() - static_cast<std::size_t>(from_end)].c_str());
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(s.data() + i, &x, std::min<std::size_t>(8, n - i));
  }
  return s;
}

// Runs `job` in a child process; answers its seconds and its peak resident size in MiB.
std::pair<double, double> in_child(const std::function<double()>& job) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, -1};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double out[2] = {job(), 0};
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    out[1] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    if (write(fds[1], out, sizeof out) != sizeof out) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double got[2] = {-1, -1};
  if (read(fds[0], got, sizeof got) != sizeof got) got[0] = got[1] = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return {got[0], got[1]};
}

// A 1 KiB hello.json signed as a phone signs it, and the key as the phone gives it.
std::pair<std::string, std::string> signed_hello() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  unsigned char point[65];
  std::size_t point_size = 0;
  EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point, sizeof point, &point_size);
  std::string text = R"({"v":1,"memberId":"m1","name":"Ada","deviceId":"d1","device":"Pixel","platform":"android","app":"Field","note":")";
  text += std::string(1024 - text.size() - 2, 'x') + "\"}";
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
  unsigned char der[80];
  std::size_t der_size = sizeof der;
  EVP_DigestSign(md, der, &der_size, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  const unsigned char* p = der;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_size));
  unsigned char rs[64];
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + 32, 32);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  std::string file = text.substr(0, text.size() - 1) + ",\"sig\":\"" +
                     mk::base64_encode(std::string_view(reinterpret_cast<char*>(rs), 64)) + "\"}";
  return {file, mk::base64_encode(std::string_view(reinterpret_cast<char*>(point), point_size))};
}

}  // namespace

int main(int argc, char** argv) {
  // The program starts itself with huge pages (src/main); fresh 200 MiB buffers cost here what
  // they cost there.
  mk::restart_with_huge_pages(argv);
  const std::string secs = argc > 1 ? argv[1] : "3";
  // On a shared machine the figures drift within a run: openssl is measured before and after,
  // and each ratio is taken against the mean.
  auto openssl_gcm = [&] {
    return figure(run("openssl speed -seconds " + secs + " -evp aes-256-gcm -bytes 16384 2>/dev/null"), "AES-256-GCM", 1) *
           1000.0 / (1 << 20);
  };
  auto openssl_verify = [&] { return figure(run("openssl speed -seconds " + secs + " ecdsap256 2>/dev/null"), "256 bits ecdsa", 1); };
  const double gcm_before = openssl_gcm(), verify_before = openssl_verify();

  const std::filesystem::path sealed_file =
      std::filesystem::temp_directory_path() / fmt::format("mavikord-bench-crew-{}.enc", getpid());
  auto [seal_s, seal_mib] = in_child([&] {
    const std::string plain = pattern(kBig);
    std::string sealed;
    // The earlier try's result goes first, as a caller holds one file at a time.
    const double s = best_of([&] {
      std::string().swap(sealed);  // frees it: a move from an empty text would keep its room
      sealed = *mk::encrypt_shoot_file(plain, kKey, 1);
    }, 5);
    std::ofstream(sealed_file, std::ios::binary).write(sealed.data(), static_cast<std::streamsize>(sealed.size()));
    return s;
  });
  auto [open_s, open_mib] = in_child([&] {
    std::string sealed(kBig + mk::kSealedOverhead, '\0');
    std::ifstream(sealed_file, std::ios::binary).read(sealed.data(), static_cast<std::streamsize>(sealed.size()));
    std::string plain;
    const double s = best_of([&] {
      std::string().swap(plain);
      plain = std::move(mk::decrypt_shoot_file(sealed, kKey)->plain);
    }, 5);
    return plain.size() == kBig ? s : -1;
  });
  std::filesystem::remove(sealed_file);

  const std::string small = pattern(kSmall);
  std::vector<std::string> sealed(kSmallCount);
  const double small_seal = best_of([&] {
    for (auto& s : sealed) s = *mk::encrypt_shoot_file(small, kKey, 1);
  });
  const double small_open = best_of([&] {
    for (auto& s : sealed)
      if (mk::decrypt_shoot_file(s, kKey)->plain.size() != kSmall) std::abort();
  });

  auto [file, key] = signed_hello();
  if (!mk::verify_signed_json(file, key)) {
    fmt::print("the benchmark's own hello.json didn't verify\n");
    return 1;
  }
  const std::string point = *mk::base64_decode(key);
  const std::string compressed = mk::base64_encode(std::string(1, static_cast<char>(2 + (point[64] & 1))) + point.substr(1, 32));
  constexpr int kVerifies = 3000;
  double rates[2];
  int at = 0;
  for (const std::string& device_key : {key, compressed}) {
    const double verify_s = best_of([&] {
      for (int i = 0; i < kVerifies; ++i)
        if (!mk::verify_signed_json(file, device_key)) std::abort();
    });
    rates[at++] = kVerifies / verify_s;
  }

  const double gcm_after = openssl_gcm(), verify_after = openssl_verify();
  const double ossl_gcm = (gcm_before + gcm_after) / 2, ossl_verify = (verify_before + verify_after) / 2;
  fmt::print("openssl speed: aes-256-gcm (16 KiB) {:.0f} MiB/s ({:.0f} before, {:.0f} after); ecdsap256 verify {:.0f}/s "
             "({:.0f}, {:.0f})\n",
             ossl_gcm, gcm_before, gcm_after, ossl_verify, verify_before, verify_after);
  const double mib = static_cast<double>(kBig) / (1 << 20);
  const double bound = 2.1 * mib + 16;
  fmt::print("200 MiB: seal {:.0f} MiB/s ({:.2f} of openssl), peak {:.0f} MiB; open {:.0f} MiB/s ({:.2f}), peak {:.0f} MiB; "
             "bound {:.0f} MiB\n",
             mib / seal_s, mib / seal_s / ossl_gcm, seal_mib, mib / open_s, mib / open_s / ossl_gcm, open_mib, bound);
  const double small_mib = static_cast<double>(kSmall) * kSmallCount / (1 << 20);
  fmt::print("1000 x 64 KiB: seal {:.0f} MiB/s ({:.2f}); open {:.0f} MiB/s ({:.2f})\n", small_mib / small_seal,
             small_mib / small_seal / ossl_gcm, small_mib / small_open, small_mib / small_open / ossl_gcm);
  fmt::print("verify_signed_json (1 KiB hello): uncompressed key {:.0f}/s ({:.2f} of openssl), compressed {:.0f}/s ({:.2f})\n",
             rates[0], rates[0] / ossl_verify, rates[1], rates[1] / ossl_verify);
  return 0;
}
