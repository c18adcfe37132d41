#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "HostControl/ControlRequest.hpp"

namespace halvern::host_control {

// A frame from the client to the agent: the hello that opens every
// connection, or one request with the client's id.
struct ClientFrame {
  struct Hello {
    int64_t version = 0;
    std::string client;
    bool operator==(const Hello&) const = default;
  };
  struct Request {
    uint32_t id = 0;
    ControlRequest request;
    bool operator==(const Request&) const = default;
  };

  std::variant<Hello, Request> value;

  bool operator==(const ClientFrame&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<ClientFrame> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
