#pragma once
// A certificate authority of the test's own, made with openssl at run time, and a server
// certificate it signed for 127.0.0.1: the platform fakes speak real TLS, and the client
// trusts that authority only through its in-process test hook.
#include <string>

#include "fakes/http_fake.h"

namespace mk::test {

struct TestCa {
  bool ready = false;
  std::string why_not;
  std::string ca_file;   // the authority's certificate (PEM)
  FakeTls server;        // signed by it, for IP 127.0.0.1
  FakeTls untrusted;     // self-signed, for IP 127.0.0.1, trusted by nobody
};

// Made once per test program; the files live until it ends.
const TestCa& test_ca();

// While it lives, every client of this process trusts test_ca() instead of the system roots.
class TrustTestCa {
 public:
  TrustTestCa();
  ~TrustTestCa();
  TrustTestCa(const TrustTestCa&) = delete;
  TrustTestCa& operator=(const TrustTestCa&) = delete;
};

}  // namespace mk::test
