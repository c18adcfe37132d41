#pragma once

// gnome-keyring's Secret Service under dbus-run-session, unlocked with a
// non-empty password, in a home folder of its own: where libsecret (and
// secret-tool) store and find secrets in tests.

#include <optional>
#include <string>
#include <vector>

#include "test-support/ChildProcess.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::test_support {

class GnomeKeyring {
 public:
  explicit GnomeKeyring(std::string password = "halvern-test-keyring");
  GnomeKeyring(const GnomeKeyring&) = delete;
  GnomeKeyring& operator=(const GnomeKeyring&) = delete;
  ~GnomeKeyring();

  // org.freedesktop.secrets answers on the session bus.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const std::string& busAddress() const { return address_; }
  [[nodiscard]] const std::string& password() const { return password_; }
  // dbus-run-session leads a process group of its own: the bus daemon and
  // the keyring daemon are in it.
  [[nodiscard]] pid_t processGroup() const { return session_.pid(); }
  // For clients started as children: the session bus and the private home.
  [[nodiscard]] std::vector<std::string> environment() const;
  // Points this process's DBUS_SESSION_BUS_ADDRESS at the keyring's bus,
  // for libsecret inside the test; the old value comes back on destruction.
  void becomeSessionBus();
  // Ends the keyring daemon, its bus and dbus-run-session.
  void stop();

 private:
  std::string password_;
  ScratchFolder home_{"halvern-keyring"};
  ChildProcess session_;
  std::string address_;
  bool ready_ = false;
  std::optional<std::optional<std::string>> savedSession_;
};

}  // namespace halvern::test_support
