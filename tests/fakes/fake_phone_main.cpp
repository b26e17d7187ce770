// fake-phone: the stand-in phone app as a program, for end-to-end runs and manual checks.
//   fake-phone [--address 127.0.0.1] [--id ID] [--device NAME] [--token TOKEN] [--pair-status N] [--share FOLDER]
//              [--device-key PEM] [--shoot JSON]
// It answers the pairing check (POST /v1/prove) with the token it hands out at pairing, signed
// with the device key in PEM when given. With --shoot it is a crew phone on that shoot: GET
// /v1/shoot answers JSON, and what a sync sends (the key, the relay, the pack, the card log, the
// received list) is taken with 204.
// Prints its port on the first line, serves until stdin closes, then prints each request it
// saw as "METHOD PATH", and for POST /v1/received "METHOD PATH BODY".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fakes/fake_phone.h"

int main(int argc, char** argv) {
  std::string address = "127.0.0.1", id = "0123456789abcdef", device = "Fake Phone", token = "fake-token-0123456789", share,
              device_key, shoot;
  int pair_status = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--address") address = value;
    else if (flag == "--id") id = value;
    else if (flag == "--device") device = value;
    else if (flag == "--token") token = value;
    else if (flag == "--pair-status") pair_status = std::atoi(value.c_str());
    else if (flag == "--share") share = value;
    else if (flag == "--device-key") device_key = value;
    else if (flag == "--shoot") shoot = value;
    else {
      std::fprintf(stderr, "fake-phone: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  mk::test::FakePhone phone(address);
  phone.info({.body = mk::test::FakePhone::info_body(id, device)});
  phone.pair({.status = pair_status, .body = R"({"token":")" + token + R"("})"});
  phone.prove_with(token);
  if (!share.empty()) phone.share(share);
  if (!device_key.empty()) phone.device_key(device_key);
  if (!shoot.empty()) {
    phone.answer("GET", "/v1/shoot", {.body = shoot});
    for (const char* put : {"/v1/shoot-key", "/v1/crew-relay", "/v1/pack", "/v1/offloads"})
      phone.answer("PUT", put, {.status = 204});
    phone.answer("POST", "/v1/received", {.status = 204});
  }
  std::printf("%d\n", phone.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  for (const auto& r : phone.requests()) {
    // The received list is one line of JSON, as the program sends it.
    if (r.method == "POST" && r.path == "/v1/received")
      std::printf("%s %s %s\n", r.method.c_str(), r.path.c_str(), r.body.c_str());
    else
      std::printf("%s %s\n", r.method.c_str(), r.path.c_str());
  }
  return 0;
}
