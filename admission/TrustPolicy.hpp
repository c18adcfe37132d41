#pragma once

#include <optional>
#include <string>
#include <vector>

#include "admission/TrustDecision.hpp"
#include "admission/TrustRole.hpp"
#include "admission/TrustSubject.hpp"
#include "viewer-protocol/TrustMode.hpp"

namespace halvern::admission {

// The single rule that decides, from a viewer's role, its device's standing,
// the Mac's trust mode and the feature words of its Hello, whether it is let
// in, must pair first or is refused. The modes on and enforced are alike here.
struct TrustPolicy {
  TrustPolicy() = delete;

  [[nodiscard]] static TrustDecision decide(const TrustRole& role, const TrustSubject& subject,
                                            viewer_protocol::TrustMode mode,
                                            const std::optional<std::vector<std::string>>& features);
};

}  // namespace halvern::admission
