/*
 * Builds the text of the agent's systemd user unit, with the program path set in as one quoted
 * word.
 */
#include "HostControl/AgentServiceManager.hpp"

namespace halvern::host_control {

// systemd expands '%' in command lines, so a literal one is doubled: `/opt/5%/a` becomes
// `"/opt/5%%/a"`.
std::string AgentUnit::quoted(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string AgentUnit::text(std::string_view agentProgram) {
  return "[Unit]\n"
         "Description=Halvern session agent\n"
         "After=graphical-session.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + quoted(agentProgram) + "\n"
         "Restart=on-failure\n"
         "RestartSec=2\n"
         "SuccessExitStatus=75\n"
         "RestartForceExitStatus=75\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

}  // namespace halvern::host_control
