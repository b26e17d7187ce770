#include "fakes/fake_phone.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace mk::test {

struct FakePhone::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, PhoneAnswer> answers;
  std::vector<PhoneRequest> seen;

  // Waits `d` unless the fake is closing; false when it is.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !stopping_cv.wait_for(lock, d, [&] { return stopping; });
  }

  void serve(const std::string& route, const httplib::Request& req, httplib::Response& res) {
    PhoneAnswer a;
    {
      std::lock_guard lock(mutex);
      PhoneRequest r{req.method, req.path, req.body, {}};
      for (const auto& [k, v] : req.headers) {
        std::string name = k;
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        r.headers.emplace(name, v);
      }
      seen.push_back(std::move(r));
      auto it = answers.find(route);
      if (it == answers.end()) {
        res.status = 404;
        res.set_content(R"({"error":"no scripted answer"})", "application/json");
        return;
      }
      a = it->second;
    }
    res.status = a.status;
    if (a.declared_length) {
      std::string body = a.body;
      res.set_content_provider(*a.declared_length, a.content_type,
                               [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < body.size()) return sink.write(body.data() + offset, body.size() - offset);
                                 pause(std::chrono::hours(1));  // the rest never comes
                                 return false;
                               });
      return;
    }
    if (!a.chunks.empty()) {
      auto chunks = a.chunks;
      auto every = a.chunk_every;
      auto next = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(a.content_type, [this, chunks, every, next](std::size_t, httplib::DataSink& sink) {
        if (*next == chunks.size()) {
          sink.done();
          return true;
        }
        if (!pause(every)) return false;
        const std::string& c = chunks[(*next)++];
        return sink.write(c.data(), c.size());
      });
      return;
    }
    res.set_content(a.body, a.content_type);
  }
};

FakePhone::FakePhone(const std::string& address) : impl_(std::make_unique<Impl>()), address_(address) {
  impl_->server.Get("/v1/info", [this](const httplib::Request& q, httplib::Response& r) { impl_->serve("info", q, r); });
  impl_->server.Post("/v1/pair", [this](const httplib::Request& q, httplib::Response& r) { impl_->serve("pair", q, r); });
  auto other = [this](const httplib::Request& q, httplib::Response& r) { impl_->serve("other", q, r); };
  impl_->server.Get(".*", other);
  impl_->server.Post(".*", other);
  port_ = impl_->server.bind_to_any_port(address);
  if (port_ <= 0) throw std::runtime_error("the fake phone could not listen on " + address);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakePhone::~FakePhone() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FakePhone::info(PhoneAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers["info"] = std::move(answer);
}

void FakePhone::pair(PhoneAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers["pair"] = std::move(answer);
}

std::string FakePhone::info_body(const std::string& id, const std::string& device, int v, const std::string& version) {
  return R"({"v":)" + std::to_string(v) + R"(,"id":")" + id + R"(","name":"Anna","device":")" + device +
         R"(","platform":"android","app":"Mavikord Field","version":")" + version + R"("})";
}

std::vector<PhoneRequest> FakePhone::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace mk::test
