// A program that starts one offload through the commands and keeps running until it is
// killed: the offload killed with the whole program, as a crash or a power cut ends it.
// argv[1]: a file holding the start arguments; argv[2]: where to write the offload id.
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "support/test_host.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  mk::test::TestHost host;
  auto id = host.call("offload_start", {{"args", nlohmann::json::parse(text.str())}});
  if (!id) {
    std::cerr << id.error() << "\n";
    return 1;
  }
  {
    std::ofstream out(std::string(argv[2]) + ".tmp");
    out << id->get<std::string>();
  }
  std::rename((std::string(argv[2]) + ".tmp").c_str(), argv[2]);
  host.events().wait_for("offload-done", std::chrono::minutes(10));
  return 0;
}
