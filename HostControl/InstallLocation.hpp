#pragma once

#include <string>
#include <string_view>

namespace halvern::host_control {

// Where the installed tree lies and whether a tree path counts as installed.
// Trees are installed per user under "$HOME/.local/opt" (the user's own
// counterpart of /opt); the application's tree is "halvern" there.
struct InstallLocation {
  static constexpr std::string_view installFolderInHome = ".local/opt";
  static constexpr std::string_view treeName = "halvern";

  // The install folder of the user whose home is `home`; of the current
  // user ($HOME, else the password database) without an argument.
  [[nodiscard]] static std::string installFolder(std::string_view home);
  [[nodiscard]] static std::string installFolder();
  // installFolder/treeName.
  [[nodiscard]] static std::string destination(std::string_view home);
  [[nodiscard]] static std::string destination();
  // True for any standardized path strictly below the install folder;
  // always true with `debug`.
  [[nodiscard]] static bool isApproved(std::string_view treePath, std::string_view home, bool debug);
  [[nodiscard]] static bool isApproved(std::string_view treePath, bool debug);
};

}  // namespace halvern::host_control
