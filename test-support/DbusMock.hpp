#pragma once

// A D-Bus daemon of the test's own and python3-dbusmock services on it
// (the logind and screen-saver templates), so code that talks to the
// system's services reaches mocks instead.

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "test-support/ChildProcess.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::test_support {

struct BusClose {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusConnection = std::unique_ptr<sd_bus, BusClose>;

// A client connection to the bus at `address`; null when it failed.
[[nodiscard]] BusConnection connectToBus(const std::string& address);
// Whether `name` has an owner on the bus, waiting up to `timeout` for one.
[[nodiscard]] bool waitForBusName(sd_bus* bus, const std::string& name, std::chrono::milliseconds timeout);
// The bus's own id (from the connection's handshake); empty on failure.
[[nodiscard]] std::string busId(sd_bus* bus);

// dbus-daemon with a configuration of ours (no activatable services), on a
// socket in a private folder. Stopped on destruction; while it lives it may
// stand in for this process's system and session buses.
class PrivateBus {
 public:
  PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus();

  [[nodiscard]] bool ok() const { return !address_.empty(); }
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] pid_t pid() const { return daemon_.pid(); }
  // Points DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS of this
  // process (and so of what it starts later) at this bus; the old values
  // come back on destruction.
  void becomeSystemAndSessionBus();
  // Whether the system bus this process would open now is this one: the
  // address variable names it, and the bus that sd_bus_open_system()
  // reaches has this daemon's id. A test about to restart, lock or suspend
  // the machine checks this first and refuses to go on otherwise.
  [[nodiscard]] bool isTheSystemBus() const;
  void stop();

 private:
  ScratchFolder dir_{"halvern-dbus"};
  ChildProcess daemon_;
  std::string address_;
  std::string id_;
  std::optional<std::optional<std::string>> savedSystem_;
  std::optional<std::optional<std::string>> savedSession_;
};

// One python3-dbusmock template on a private bus, its method calls logged.
class DbusMock {
 public:
  struct Template {
    std::string_view name;     // dbusmock's template name
    std::string_view busName;  // the name it claims
    bool systemBus;            // which of the buses it expects
  };
  static constexpr Template kLogind{"logind", "org.freedesktop.login1", true};
  static constexpr Template kScreenSaver{"gnome_screensaver", "org.gnome.ScreenSaver", false};

  // `parameters`: the template's parameters as a JSON object.
  DbusMock(const PrivateBus& bus, Template which, const std::string& parameters = "{}");
  DbusMock(const DbusMock&) = delete;
  DbusMock& operator=(const DbusMock&) = delete;

  // Its name is on the bus.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] pid_t pid() const { return process_.pid(); }
  // Every method call so far, one line each ("... Reboot False").
  [[nodiscard]] std::string callLog() const { return readText(log_); }
  // Waits (bounded) until the call log holds `text`.
  [[nodiscard]] bool logShows(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void stop() { process_.stop(); }

 private:
  ScratchFolder dir_{"halvern-dbusmock"};
  std::string log_;
  ChildProcess process_;
  bool ready_ = false;
};

}  // namespace halvern::test_support
