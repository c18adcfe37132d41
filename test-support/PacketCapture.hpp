#pragma once

// tshark capturing on one interface of a network namespace the test made,
// printing one field per captured packet. Use only inside a private
// network namespace (enterPrivateNetwork()).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "test-support/ChildProcess.hpp"

namespace halvern::test_support {

class PacketCapture {
 public:
  // `filter`: a capture filter ("udp dst port 9"); `field`: the display
  // field to print ("udp.payload"). Waits (bounded) until tshark captures.
  PacketCapture(const std::string& interface, const std::string& filter, const std::string& field);
  PacketCapture(const PacketCapture&) = delete;
  PacketCapture& operator=(const PacketCapture&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  // The next packet's field, waiting up to `within`.
  [[nodiscard]] std::optional<std::string> next(std::chrono::milliseconds within = std::chrono::seconds(10));
  void stop() { process_.stop(); }

 private:
  ChildProcess process_;
  bool ready_ = false;
};

// A veth pair in the current network namespace, both ends up, each with an
// IPv4 address and its broadcast address ("192.0.2.1/24"). Error text or
// nothing.
[[nodiscard]] std::optional<std::string> addVethPair(const std::string& a, const std::string& aAddress,
                                                     const std::string& b, const std::string& bAddress);

}  // namespace halvern::test_support
