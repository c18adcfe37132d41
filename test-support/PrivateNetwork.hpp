#pragma once

// A network namespace of the test's own, and headless Chromium inside it,
// driven by node scripts through playwright-core.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test-support/ChildProcess.hpp"

namespace halvern::test_support {

// Moves this process into a network namespace of its own with only `lo`,
// brought up; every child started afterwards is in it too. Returns an error
// text, or nothing on success.
[[nodiscard]] std::optional<std::string> enterPrivateNetwork();

// test-support/browser: playwright-core pinned by its package-lock.json,
// and lines.js (JSON-line signalling for the scripts).
[[nodiscard]] std::filesystem::path browserToolsDir();

// Installs playwright-core there (npm ci) unless present; it needs the
// network, so call it before enterPrivateNetwork(). Error text or nothing.
[[nodiscard]] std::optional<std::string> installPlaywright();

// Both, in that order: what a test with Chromium runs first.
[[nodiscard]] std::optional<std::string> prepareChromiumNetwork();

// Runs `node script arguments...` with require() finding playwright-core
// and lines.js, its stdin and stdout on pipes (JSON lines), stderr the
// test's own, in a process group of its own so the browser goes with it.
[[nodiscard]] ChildProcess startNodeScript(const std::filesystem::path& script,
                                           const std::vector<std::string>& arguments);

}  // namespace halvern::test_support
