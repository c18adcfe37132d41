/*
 * Lets code that takes a root path be tested on made-up files; a test can write again between
 * reads to change a value.
 */
#pragma once

// A fake /sys or /proc tree in a scratch folder: relative path -> content.

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test-support/ScratchFolder.hpp"

namespace halvern::agent::services {

using Files = std::vector<std::pair<std::string, std::string>>;

class FakeTree {
 public:
  explicit FakeTree(const Files& files) {
    for (const auto& [path, content] : files) write(path, content);
  }
  void write(const std::string& path, const std::string& content) {
    // The path must be relative, since a leading slash would make the join drop the folder.
    const auto file = folder_.path() / path;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the content can be read as soon
    // as write returns.
    std::ofstream(file) << content << "\n";
  }
  [[nodiscard]] const std::filesystem::path& root() const { return folder_.path(); }

 private:
  test_support::ScratchFolder folder_{"halvern-fake-tree"};
};

}  // namespace halvern::agent::services
