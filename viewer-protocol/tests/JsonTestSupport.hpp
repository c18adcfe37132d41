#pragma once

// Test support: JSON text in and out through the strict layer (Python's
// json module as the independent oracle is in test-support/PythonJsonOracle).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/Json.hpp"
#include "test-support/PythonJsonOracle.hpp"

namespace halvern::viewer_protocol::testing_support {

inline base::Json parsed(std::string_view text) {
  auto r = base::parseJson(base::asBytes(text));
  EXPECT_TRUE(r) << text;
  return r.value_or(base::Json());
}

inline std::string written(const base::Json& value) {
  auto r = base::writeJson(value);
  EXPECT_TRUE(r) << r.error().describe();
  return r.value_or("");
}

}  // namespace halvern::viewer_protocol::testing_support
