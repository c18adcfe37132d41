#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peer-net/AddressClass.hpp"

namespace halvern::peer_net {

// A numeric IPv4 or IPv6 address read from text with or without a port,
// brackets and a zone. An IPv4-mapped IPv6 address is kept in its IPv4 form.
class NumericIP {
 public:
  // Nothing when the text is not a numeric address.
  [[nodiscard]] static std::optional<NumericIP> parse(std::string_view text);

  // Network byte order: 4 bytes for IPv4, 16 for IPv6.
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Dotted decimal or compressed IPv6; empty if it cannot be written.
  [[nodiscard]] std::string text() const;
  [[nodiscard]] AddressClass addressClass() const;
  [[nodiscard]] bool isIPv4() const { return bytes_.size() == 4; }

  friend bool operator==(const NumericIP&, const NumericIP&) = default;
  friend auto operator<=>(const NumericIP&, const NumericIP&) = default;

 private:
  explicit NumericIP(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<uint8_t> bytes_;
};

// The class of an address text, or nothing when it is not an address.
[[nodiscard]] std::optional<AddressClass> addressClassOf(std::string_view text);

}  // namespace halvern::peer_net
