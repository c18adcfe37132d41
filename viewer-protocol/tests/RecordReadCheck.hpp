#pragma once

// Test support: reads one JSON text as a record and checks the outcome.

#include <gtest/gtest.h>

#include <string_view>

#include "base/Json.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol::testing_support {

// With an empty `failure` the record must read; otherwise the read must fail
// as corrupt data with exactly that description.
template <typename Record>
void expectReadOutcome(std::string_view json, std::string_view failure) {
  auto r = Record::fromJson(parsed(json));
  if (failure.empty()) {
    ASSERT_TRUE(r) << r.error().describe();
    return;
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::JsonError::Kind::dataCorrupted);
  EXPECT_EQ(r.error().description, failure);
}

}  // namespace halvern::viewer_protocol::testing_support
