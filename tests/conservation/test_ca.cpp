/*
 * Runs the openssl command line to make a short-lived certificate authority, a server certificate
 * signed by it and an unrelated self-signed one, and points the HTTP client's test trust hook at
 * that authority. The first call to test_ca() builds everything through make() and keeps it in a
 * function-local static, so later calls share the same files. If a step fails, ready stays false,
 * the paths stay empty and why_not carries the reason. TrustTestCa installs the authority's path
 * through the hook for its own lifetime.
 */
#include "test_ca.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/http_client.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mk::test {

namespace {

bool run(const std::vector<std::string>& argv, std::string& why) {
  auto r = run_process(argv, {.time_limit = 60s});
  if (r && r->succeeded()) return true;
  why = "openssl could not make the test certificates" + (r ? ": " + r->err : ": " + r.error());
  return false;
}

TestCa make() {
  TestCa ca;
  char pattern[] = "/tmp/mavikord-test-ca-XXXXXX";
  if (!::mkdtemp(pattern)) {
    ca.why_not = "no temporary folder for the test certificates";
    return ca;
  }
  fs::path dir = pattern;
  auto at = [&](const char* name) { return (dir / name).string(); };
  std::ofstream(at("server.ext")) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The order matters: the third command signs server.csr with ca.pem and ca.key from the first
  // two. The && chain stops at the first failure, so why_not keeps that command's message.
  bool made =
      run(with(with({"openssl", "req", "-x509"}, ec),
               {"-subj", "/CN=Mavikord test authority", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", at("ca.key"), "-out", at("ca.pem")}),
          ca.why_not) &&
      run(with(with({"openssl", "req"}, ec), {"-subj", "/CN=127.0.0.1", "-keyout", at("key.pem"), "-out", at("server.csr")}),
          ca.why_not) &&
      run({"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
           "-CAcreateserial", "-days", "2", "-extfile", at("server.ext"), "-out", at("cert.pem")},
          ca.why_not) &&
      run(with(with({"openssl", "req", "-x509"}, ec),
               {"-subj", "/CN=127.0.0.1", "-days", "2", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                at("self.key"), "-out", at("self.pem")}),
          ca.why_not);
  if (!made) return ca;
  ca.ready = true;
  ca.ca_file = at("ca.pem");
  ca.server = {at("cert.pem"), at("key.pem")};
  ca.untrusted = {at("self.pem"), at("self.key")};
  return ca;
}

}  // namespace

const TestCa& test_ca() {
  // The files go with the program.
  struct Held {
    TestCa ca = make();
    ~Held() {
      // The error_code overload keeps a failed removal from throwing out of a destructor at
      // program exit.
      std::error_code ec;
      if (!ca.ca_file.empty()) fs::remove_all(fs::path(ca.ca_file).parent_path(), ec);
    }
  };
  static const Held held;
  return held.ca;
}

TrustTestCa::TrustTestCa() { detail::set_trusted_ca_for_tests(test_ca().ca_file); }
TrustTestCa::~TrustTestCa() { detail::set_trusted_ca_for_tests(""); }

}  // namespace mk::test
