#pragma once
// One request's exchange on a connection the front handed over: the HTTP server reads the
// request and writes its answer through it. Every wait for the peer has a time limit; what is
// read past the request stays with the connection for the next one.
#include <chrono>
#include <string>

#include <httplib.h>

#include "shell/bridge/connection_front.h"

namespace mk {

class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(FrontConnection& connection, std::chrono::milliseconds read_limit,
                   std::chrono::milliseconds write_limit)
      : c_(connection), read_limit_(read_limit), write_limit_(write_limit) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return c_.fd; }
  // Whether a read or write failed or timed out: the connection is then at no request's start.
  bool broken() const { return broken_; }

 private:
  FrontConnection& c_;
  const std::chrono::milliseconds read_limit_, write_limit_;
  bool broken_ = false;
};

}  // namespace mk
