// The far end of the upload benchmark: an https server in a process of its own that takes any
// POST, counts the bytes of its file part as they arrive (keeping none) and answers 201.
//   upload_sink CERT KEY     prints "port N" once listening; ends when its stdin closes
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <httplib.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: upload_sink CERT KEY\n";
    return 2;
  }
  httplib::SSLServer server(argv[1], argv[2]);
  if (!server.is_valid()) {
    std::cerr << "upload_sink: the certificate could not be loaded\n";
    return 1;
  }
  server.Post(".*", [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::uint64_t bytes = 0;
    if (req.is_multipart_form_data()) {
      reader([](const httplib::MultipartFormData&) { return true; },
             [&](const char*, std::size_t n) {
               bytes += n;
               return true;
             });
    } else {
      reader([&](const char*, std::size_t n) {
        bytes += n;
        return true;
      });
    }
    res.status = 201;
    res.set_content("{\"bytes\":" + std::to_string(bytes) + "}", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread serving([&] { server.listen_after_bind(); });
  std::printf("port %d\n", port);
  std::fflush(stdout);
  for (int c; (c = std::getchar()) != EOF;) {
  }
  server.stop();
  serving.join();
  return 0;
}
