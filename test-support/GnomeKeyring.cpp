/*
 * Runs gnome-keyring-daemon inside a dbus-run-session of its own, with its home and XDG folders in
 * a scratch folder. The constructor hands over the password on stdin, reads the session's bus
 * address from stdout and waits until the secrets service has claimed its name. Child clients
 * reach the keyring through environment(), this process through becomeSessionBus(), which works
 * only once ready_ is set.
 */
#include "test-support/GnomeKeyring.hpp"

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "test-support/DbusMock.hpp"

namespace halvern::test_support {

GnomeKeyring::GnomeKeyring(std::string password) : password_(std::move(password)) {
  if (!home_.ok() || password_.empty()) return;
  std::filesystem::create_directories(home_.path() / "run");
  // The XDG rules ask for a runtime folder that only its owner can access.
  chmod((home_.path() / "run").c_str(), 0700);
  ChildOptions options;
  // address_ is still empty here, so this list holds only the folders; dbus-run-session supplies
  // the bus address itself.
  options.environment = environment();
  options.pipeStdin = true;
  options.stdoutTo = ChildOptions::Output::pipe;
  options.ownProcessGroup = true;
  // The script reports its bus, then the daemon reads the password from
  // stdin up to end of file, unlocks (or creates) the login keyring and
  // stays in the foreground.
  session_ = ChildProcess({"dbus-run-session", "--", "/bin/sh", "-c",
                           "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; "
                           "exec gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1"},
                          options);
  if (!session_.started()) return;
  // No newline is added, as the daemon would take it for part of the password. Closing stdin then
  // marks its end.
  session_.write(password_);
  session_.closeStdin();
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lines.empty() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{session_.stdoutFd(), POLLIN, 0};
    ::poll(&p, 1, 100);
    // A false result ends the wait early; whether a line had come in by then is settled by the
    // check after the loop.
    if (!session_.readAvailable(lines)) break;
  }
  if (lines.empty() || lines.front().empty()) return;
  const auto bus = connectToBus(lines.front());
  if (!bus) return;
  // Stored only once a connection exists. ready_ can still stay false if the service doesn't claim
  // its name in time.
  address_ = lines.front();
  ready_ = waitForBusName(bus.get(), "org.freedesktop.secrets", std::chrono::seconds(10));
}

GnomeKeyring::~GnomeKeyring() {
  // Outer optional: a value was saved. Inner: the variable was set at that time; if not, it is
  // removed again.
  if (savedSession_) {
    if (*savedSession_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", (*savedSession_)->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  stop();
}

std::vector<std::string> GnomeKeyring::environment() const {
  const std::string home = home_.path().string();
  std::vector<std::string> env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + home + "/run", "XDG_DATA_HOME=" + home + "/data",
                                  "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache"};
  if (!address_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
  return env;
}

void GnomeKeyring::becomeSessionBus() {
  if (!ready_) return;
  // Saved once, so a repeated call doesn't replace the original value with the keyring's address.
  if (!savedSession_) {
    const char* value = getenv("DBUS_SESSION_BUS_ADDRESS");
    savedSession_ = value ? std::optional<std::string>(value) : std::nullopt;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

void GnomeKeyring::stop() {
  session_.stop();
  // From here becomeSessionBus() does nothing, while address_ is kept and environment() goes on
  // listing it.
  ready_ = false;
}

}  // namespace halvern::test_support
