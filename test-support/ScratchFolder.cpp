/*
 * Makes a uniquely named temporary folder, removes it with its owner, and reads whole files back.
 */
#include "test-support/ScratchFolder.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace halvern::test_support {

ScratchFolder::ScratchFolder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp() writes the final name over the X's in pattern. On failure path_ stays empty, which
  // ok() and the destructor test.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // Taking an error_code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace halvern::test_support
