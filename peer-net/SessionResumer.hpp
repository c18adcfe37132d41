#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "peer-net/AddressHints.hpp"
#include "peer-net/HalvernEndpoint.hpp"
#include "peer-net/HandshakeHandle.hpp"
#include "viewer-protocol/Hello.hpp"

namespace halvern::peer_net {

// Brings a viewer back to a Mac after its connection broke: each dial()
// starts a fresh attempt carrying the resume token; only the first attempt
// to reach its hello may present it, and the first answer is reported once.
// Any thread may drive it; the lock is never held while calling out, and
// onOutcome runs at most once, on the reporting attempt's task.
class SessionResumer : public std::enable_shared_from_this<SessionResumer> {
 public:
  struct Outcome {
    enum class Kind { resumed, refused };
    Kind kind = Kind::refused;
    std::shared_ptr<HalvernSession> session;  // resumed
    viewer_protocol::HelloAck ack;            // resumed
    viewer_protocol::SessionEndReason reason = viewer_protocol::SessionEndReason::error;  // refused
  };

  // The hello is kept with its resume token replaced by `token` and no ticket.
  [[nodiscard]] static std::shared_ptr<SessionResumer> make(std::shared_ptr<HalvernEndpoint> endpoint,
                                                            std::string hostID, std::optional<AddressHints> hints,
                                                            viewer_protocol::Hello hello, std::string token,
                                                            std::function<void(Outcome)> onOutcome);

  void dial();
  void cancel();
  [[nodiscard]] int64_t inFlight() const;
  [[nodiscard]] bool isFinished() const;

  SessionResumer(std::shared_ptr<HalvernEndpoint> endpoint, std::string hostID, std::optional<AddressHints> hints,
                 viewer_protocol::Hello hello, std::function<void(Outcome)> onOutcome);

 private:
  struct State {
    std::map<int64_t, std::shared_ptr<HandshakeHandle>> pending;
    int64_t nextID = 0;
    std::optional<int64_t> presenting;
    bool reported = false;
    bool stoodDown = false;
  };
  bool mayProceed(int64_t attempt);
  void finishAttempt(int64_t attempt, std::optional<Outcome> outcome);

  mutable std::mutex mutex_;
  State state_;
  std::shared_ptr<HalvernEndpoint> endpoint_;
  std::string hostID_;
  std::optional<AddressHints> hints_;
  viewer_protocol::Hello hello_;
  std::function<void(Outcome)> onOutcome_;
};

}  // namespace halvern::peer_net
