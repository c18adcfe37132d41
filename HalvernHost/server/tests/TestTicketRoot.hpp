#pragma once

// The ticket-key root of this module's test build. Its public key is the
// built-in root of the test library (tests/CMakeLists.txt); the private
// seed exists only here, for the tests to certify and revoke keys with.

#include <string_view>

namespace halvern::halvern_host::server::testing {

inline constexpr std::string_view kTestRootSeed = "714aa31625066b01691b52a760399d679ac74a2485fec6d0ecbc0b4b6c778348";
inline constexpr std::string_view kTestRootPublicKey = "OHahy0cX9qH53uQqaefPEI63uGTBb1xs-qH9qLOGwxE";

}  // namespace halvern::halvern_host::server::testing
