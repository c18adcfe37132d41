/*
 * Runs a dbus-daemon private to the test and python-dbusmock services on it. PrivateBus writes a
 * configuration, starts the daemon, reads the address it prints through a pipe and connects once
 * to learn the bus id; a non-empty address_ then stands for a working bus. On request it puts that
 * address into this process's environment and puts the old values back on destruction. DbusMock
 * needs a bus that is already ok(): it starts a template there and is ready once the template's
 * name has an owner.
 */
#include "test-support/DbusMock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace halvern::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Reads one line from `fd` within `timeout`; nothing on failure.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout) {
  // Reading one byte at a time takes nothing beyond the newline from the descriptor. The 100 ms
  // poll only sets how often the deadline is looked at.
  std::string line;
  const auto deadline = Clock::now() + timeout;
  pollfd wait{fd, POLLIN, 0};
  while (Clock::now() < deadline) {
    if (poll(&wait, 1, 100) <= 0) continue;
    char c = 0;
    // End of file lands here too, so a daemon that exits without printing ends the wait early. An
    // unfinished line is dropped.
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

std::optional<std::string> currentValue(const char* name) {
  const char* value = getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The outer optional tells whether a value was saved, the inner one whether the variable was set
// then. Nothing saved leaves the variable alone, saved as unset removes it, and saved as an empty
// string sets it to empty again.
void restore(const char* name, const std::optional<std::optional<std::string>>& saved) {
  if (!saved) return;
  if (*saved) {
    setenv(name, (*saved)->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

BusConnection connectToBus(const std::string& address) {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return nullptr;
  // Ownership passes to `bus` before the next calls, so each early return below releases the
  // connection.
  BusConnection bus(raw);
  // Being a bus client makes sd-bus send the Hello call that a message bus requires before other
  // calls.
  if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
    return nullptr;
  }
  return bus;
}

bool waitForBusName(sd_bus* bus, const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The body runs before the deadline is tested, so the name is asked for at least once even with
  // a timeout of 0. A failed call leaves `owned` at 0 and counts as not owned yet.
  do {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C99 compound literal
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &error, &reply, "s", name.c_str()) >= 0) {
      (void)sd_bus_message_read(reply, "b", &owned);
    }
    // Reply and error are new in each round and so are released in each round; both calls accept
    // the empty state.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (owned) return true;
    ::poll(nullptr, 0, 20);
  } while (Clock::now() < deadline);
  return false;
}

std::string busId(sd_bus* bus) {
  sd_id128_t id;
  if (bus == nullptr || sd_bus_get_bus_id(bus, &id) < 0) return {};
  char text[SD_ID128_STRING_MAX];
  // The characters are copied into the returned string before `text` goes out of scope.
  return sd_id128_to_string(id, text);
}

PrivateBus::PrivateBus() {
  if (!dir_.ok()) return;
  const std::string socket = dir_.file("bus");
  {
    // The inner block closes the stream, so the configuration is completely written before the
    // daemon starts and reads it.
    std::ofstream config(dir_.file("bus.conf"));
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:path="
           << socket
           << "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n"
              "    <allow own=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n";
  }
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other programs this process starts.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  ChildOptions options;
  options.passFd = fds[1];
  options.ownProcessGroup = true;
  daemon_ = ChildProcess({"dbus-daemon", "--config-file=" + dir_.file("bus.conf"), "--nofork", "--nopidfile",
                          "--print-address=3"},
                         options);
  // As long as this process held the write end, readLine() would see no end of file if the daemon
  // died, and would wait out its 10 s.
  close(fds[1]);
  const auto printed = daemon_.started() ? readLine(fds[0], std::chrono::seconds(10)) : std::nullopt;
  close(fds[0]);
  if (!printed || printed->empty()) return;
  const auto bus = connectToBus(*printed);
  id_ = busId(bus.get());
  // The address is stored only after the bus has given its id, so ok() also implies a non-empty
  // id_.
  if (!id_.empty()) address_ = *printed;
}

PrivateBus::~PrivateBus() {
  // The variables go back first, so they don't name this bus while it is being shut down.
  restore("DBUS_SYSTEM_BUS_ADDRESS", savedSystem_);
  restore("DBUS_SESSION_BUS_ADDRESS", savedSession_);
  stop();
}

void PrivateBus::becomeSystemAndSessionBus() {
  if (!ok()) return;
  // Only the first call saves. A second one would otherwise record this bus's own address as the
  // old value.
  if (!savedSystem_) savedSystem_ = currentValue("DBUS_SYSTEM_BUS_ADDRESS");
  if (!savedSession_) savedSession_ = currentValue("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

bool PrivateBus::isTheSystemBus() const {
  if (!ok() || !daemon_.started()) return false;
  const auto named = currentValue("DBUS_SYSTEM_BUS_ADDRESS");
  if (!named || *named != address_) return false;
  // The socket must be ours, in our private folder.
  if (address_.rfind("unix:path=" + dir_.file("bus"), 0) != 0) return false;
  sd_bus* raw = nullptr;
  if (sd_bus_open_system(&raw) < 0) return false;
  const BusConnection system(raw);
  // A failed query gives an empty string, which can't equal id_ because ok() held above.
  return busId(system.get()) == id_;
}

void PrivateBus::stop() {
  daemon_.stop();
  // Makes ok() false, so later calls to becomeSystemAndSessionBus() and isTheSystemBus() do
  // nothing or refuse. The environment variables stay as they are until destruction.
  address_.clear();
}

DbusMock::DbusMock(const PrivateBus& bus, Template which, const std::string& parameters) {
  if (!bus.ok() || !dir_.ok()) return;
  log_ = dir_.file("calls.log");
  ChildOptions options;
  // Both variables name the private bus, so the template lands there whether it is started with
  // --system or --session.
  options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                         "PYTHONDONTWRITEBYTECODE=1"};
  options.stdoutTo = ChildOptions::Output::file;
  options.outputFile = dir_.file("output.log");
  options.stderrToStdout = true;
  options.ownProcessGroup = true;
  process_ = ChildProcess({"/usr/bin/python3", "-m", "dbusmock", which.systemBus ? "--system" : "--session",
                           "--template", std::string(which.name), "--parameters", parameters, "--logfile", log_},
                          options);
  if (!process_.started()) return;
  const auto connection = connectToBus(bus.address());
  // A null connection ends the expression before waitForBusName() is called with it.
  ready_ = connection && waitForBusName(connection.get(), std::string(which.busName), std::chrono::seconds(15));
}

// Looks at the log at least once, even with a timeout of 0.
bool DbusMock::logShows(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  do {
    if (callLog().find(text) != std::string::npos) return true;
    ::poll(nullptr, 0, 20);
  } while (Clock::now() < deadline);
  return false;
}

}  // namespace halvern::test_support
