// The Linux form of the keep-awake guard: a "sleep" inhibitor of systemd-logind, held as the
// file descriptor that logind hands out; closing it ends the inhibitor. Without a system bus
// or logind (containers, minimal systems) the guard holds nothing and stays silent: an
// offload must never fail or complain because sleep could not be held off.
#include "offload/power/keep_awake.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <thread>

#ifdef MK_HAVE_DBUS
#include <dbus/dbus.h>
#endif

namespace mk {
namespace {

#ifdef MK_HAVE_DBUS
// A few seconds at most: a hung logind must not hold up the start of an offload.
constexpr int kInhibitTimeoutMs = 3000;

// The system bus's address, read afresh on every call (libdbus's own lookup keeps the first
// answer for the life of the process).
std::string system_bus_address() {
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return env != nullptr && *env != '\0' ? env : "unix:path=/run/dbus/system_bus_socket";
}

// The inhibitor's descriptor, or -1.
int logind_inhibit() {
  DBusError error;
  dbus_error_init(&error);
  const std::string address = system_bus_address();
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
  if (bus == nullptr) {
    dbus_error_free(&error);
    return -1;
  }
  // libdbus must never end the whole process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  // libdbus waits for the bus's authentication without any limit, even inside calls that have
  // one; a socket that accepts and never answers would hang the offload's start. So the
  // handshake runs here, in short steps, under the same limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInhibitTimeoutMs);
  while (!dbus_connection_get_is_authenticated(bus) && dbus_connection_get_is_connected(bus) &&
         std::chrono::steady_clock::now() < deadline) {
    dbus_connection_read_write(bus, 50);
  }
  if (!dbus_connection_get_is_authenticated(bus)) {
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return -1;
  }
  // The bus's greeting, with our own time limit (dbus_bus_register would wait 25 seconds).
  bool greeted = false;
  if (DBusMessage* hello = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "Hello")) {
    if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, hello, kInhibitTimeoutMs, &error)) {
      greeted = true;
      dbus_message_unref(reply);
    }
    dbus_message_unref(hello);
  }
  if (!greeted) {
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return -1;
  }
  int fd = -1;
  if (dbus_connection_can_send_type(bus, DBUS_TYPE_UNIX_FD)) {
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
    const char* what = "sleep";
    const char* who = "Mavikord";
    const char* why = "Mavikord is copying a card";
    const char* mode = "block";
    if (call != nullptr &&
        dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                                 &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
      DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kInhibitTimeoutMs, &error);
      if (reply != nullptr) {
        int received = -1;
        if (dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &received, DBUS_TYPE_INVALID)) {
          fd = received;
          // Child processes (exiftool, ffmpeg) must not keep the inhibitor alive.
          ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        dbus_message_unref(reply);
      }
    }
    if (call != nullptr) dbus_message_unref(call);
  }
  dbus_error_free(&error);
  // The inhibitor lives as long as its descriptor, not the connection.
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return fd;
}
#else
int logind_inhibit() { return -1; }
#endif

}  // namespace

// The answer of a request still on its way, and whether its guard was released meanwhile.
struct KeepAwake::Pending {
  std::mutex mu;
  int fd = -1;
  bool released = false;
};

KeepAwake keep_awake_soon() {
  KeepAwake guard;
  guard.owner_ = true;
  auto pending = std::make_shared<KeepAwake::Pending>();
  try {
    // Detached: a release must not wait for a bus that doesn't answer, and the request ends
    // by its own time limits.
    std::thread([pending] {
      const int fd = logind_inhibit();
      std::lock_guard lock(pending->mu);
      if (pending->released) {
        if (fd >= 0) ::close(fd);
      } else {
        pending->fd = fd;
      }
    }).detach();
  } catch (const std::system_error&) {
    return guard;  // no thread to ask on: no guard, as without a bus
  }
  guard.pending_ = std::move(pending);
  return guard;
}

bool KeepAwake::held() const {
  if (pending_) {
    std::lock_guard lock(pending_->mu);
    return pending_->fd >= 0 && !pending_->released;
  }
  return held_;
}

KeepAwake keep_awake() {
  KeepAwake guard;
  guard.owner_ = true;
  const int fd = logind_inhibit();
  if (fd >= 0) {
    guard.held_ = true;
    guard.request_ = fd;
  }
  return guard;
}

void release_keep_awake(KeepAwake& guard) {
  if (guard.pending_) {
    std::lock_guard lock(guard.pending_->mu);
    guard.pending_->released = true;
    if (guard.pending_->fd >= 0) ::close(std::exchange(guard.pending_->fd, -1));
  }
  guard.pending_.reset();
  const bool was_held = guard.held_;
  const int fd = static_cast<int>(guard.request_);
  guard.held_ = false;
  guard.request_ = -1;
  if (was_held && fd >= 0) ::close(fd);
}

}  // namespace mk
