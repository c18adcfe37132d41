/*
 * Looks for a feature's wire text in a list of texts; an absent list holds no feature.
 */
#include "viewer-protocol/ProtocolFeature.hpp"

#include <algorithm>

namespace halvern::viewer_protocol {

bool contains(const std::optional<std::vector<std::string>>& features, ProtocolFeature feature) {
  if (!features) return false;
  return std::find(features->begin(), features->end(), toString(feature)) != features->end();
}

}  // namespace halvern::viewer_protocol
