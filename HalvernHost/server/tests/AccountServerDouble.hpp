#pragma once

// The account-server double lives in test-support; this name stays for the
// tests of this module.

#include "test-support/AccountServerDouble.hpp"

namespace halvern::halvern_host::server::testing {

using AccountServerDouble = test_support::AccountServerDouble;

}  // namespace halvern::halvern_host::server::testing
