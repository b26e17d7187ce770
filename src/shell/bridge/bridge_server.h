#pragma once
// The browser bridge: the page, its commands and its events over HTTP on 127.0.0.1 only, for
// a browser on this computer (and the end-to-end tests). Every call carries the per-launch
// token; Host and Origin must name the bridge itself; peers off the loopback are refused.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/config.h"
#include "shell/asset_scope.h"
#include "shell/ipc.h"
#include "shell/shell.h"

namespace mk {

class BridgeHttp;
class ConnectionFront;
class ConnectionThreads;
class StreamedAnswer;

class BridgeShell final : public Shell {
 public:
  BridgeShell(const AppContext& ctx, AssetScope& scope);
  ~BridgeShell() override;

  // Binds 127.0.0.1:`port` (0 picks a free one); answers the port.
  Result<int> bind(int port);
  // The address with the token, as printed on the ready line.
  std::string address() const;
  const std::string& token() const { return token_; }
  // Serves until request_exit, which is heard at any moment, also before the server's loop
  // runs; the router must be set first. `on_ready` runs once a stop would be heard (the
  // ready line goes out there).
  void run(IpcRouter& router, const std::function<void()>& on_ready = {});
  bool restart_requested() const { return restart_; }
  // After run: some page request was still being answered when the exit's grace ran out (a
  // file read from a drive that hangs). Its thread still uses this shell: it must not be
  // destroyed, and the program ends at once instead.
  bool connections_left() const { return connections_left_; }
  int exit_code() const { return exit_code_; }

  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
  void emit_to(const std::string& label, std::string_view name, const nlohmann::ordered_json& payload) override;
  std::vector<std::string> window_labels() override;
  Status open_page_window(const PageWindowRequest& request) override;
  Status open_report_window(const ReportWindowRequest& request) override;
  void close_window(const std::string& label) override;
  void raise_main() override {}
  void window_facility(const std::string& name, const nlohmann::json& args, const std::string& window,
                       Reply reply) override;
  void request_exit(int code, bool restart) override;

 private:
  struct Client {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> queue;
    std::string window;  // "" for every window
    bool closed = false;
  };
  // Calls waiting for their command's answer; shared with the answers, which may come after
  // the bridge has gone.
  struct PendingCalls {
    std::mutex mutex;
    std::condition_variable answered;
    bool closing = false;
    std::vector<std::weak_ptr<StreamedAnswer>> streams;  // answers being sent as written
  };
  void install_routes(IpcRouter& router);
  // Answers 403 to any request from off this computer or naming another site, and refuses a
  // body anywhere but a call with the token, as it is, of at most 64 MiB; judged on the head
  // alone, before any route and before a byte of the body is read.
  void refuse_foreign_requests();
  // The built page and its environment script, open without the token.
  void route_page();
  // POST /ipc/<name>: one command, answered on this connection's thread.
  void route_commands(IpcRouter& router);
  // GET /events: the server-sent event stream of one window.
  void route_events();
  // GET /asset/<token>/<path>: a local file inside the asset scope.
  void route_assets();
  void push(const std::string& target, std::string_view name, const nlohmann::ordered_json& payload);

  const AppContext& ctx_;
  AssetScope& scope_;
  // Declared in this order so the threads, which use the others, end first.
  std::unique_ptr<BridgeHttp> server_;
  std::unique_ptr<ConnectionFront> front_;
  std::unique_ptr<ConnectionThreads> threads_;
  std::string token_;
  int port_ = 0;
  bool connections_left_ = false;
  std::mutex clients_mutex_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::shared_ptr<PendingCalls> calls_ = std::make_shared<PendingCalls>();
  bool stopping_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
};

// 32 hexadecimal characters from the system's random source.
std::string random_token();

}  // namespace mk
