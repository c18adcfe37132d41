#pragma once

// The ticket-key root of this module's test build. Its public key is the
// built-in root of the test library (tests/CMakeLists.txt); the private
// seed (kept with the account-server double, which signs with it) exists
// only in test code, for the tests to certify and revoke keys with.

#include <string_view>

#include "test-support/AccountServerDouble.hpp"

namespace halvern::halvern_host::server::testing {

inline constexpr std::string_view kTestRootSeed = test_support::kTestTicketRootSeed;
inline constexpr std::string_view kTestRootPublicKey = "OHahy0cX9qH53uQqaefPEI63uGTBb1xs-qH9qLOGwxE";

}  // namespace halvern::halvern_host::server::testing
