#pragma once

// Python's json module as an independent reader and writer of our JSON
// bytes: scripts run under /usr/bin/python3 with text on their stdin.

#include <string>
#include <string_view>
#include <vector>

#include "test-support/ChildProcess.hpp"

namespace halvern::test_support {

// Runs `script` with `input` on its stdin; `output` is what it printed on
// stdout (its stderr is kept apart, in `errors`).
struct PythonResult {
  int exitCode = -1;
  std::string output;
  std::string errors;
  [[nodiscard]] bool ok() const { return exitCode == 0; }
};
PythonResult runPython(std::string_view script, std::string_view input);

// `lines` (one JSON text each) in, the lines the script printed out; an
// empty list when the script failed.
std::vector<std::string> runPythonLines(std::string_view script, const std::vector<std::string>& lines);

// Python's canonical form of each line: what our writer must produce.
inline constexpr std::string_view kPythonCanonical =
    "import sys, json\n"
    "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
    "    v = json.loads(line)\n"
    "    s = json.dumps(v, sort_keys=True, separators=(',',':'), ensure_ascii=False).replace('/','\\\\/')\n"
    "    sys.stdout.buffer.write((s + '\\n').encode('utf-8'))\n";

// Python's loosest rewriting of each line that a reader must still accept:
// keys in reverse order, spaces after separators, non-ASCII as \u escapes,
// and one extra member our readers must ignore.
inline constexpr std::string_view kPythonLoose =
    "import sys, json\n"
    "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
    "    v = json.loads(line)\n"
    "    if isinstance(v, dict):\n"
    "        v = dict(reversed(list(v.items())))\n"
    "        v['zzUnknown'] = {'nested': [1, None]}\n"
    "    s = json.dumps(v, ensure_ascii=True)\n"
    "    sys.stdout.buffer.write((s + '\\n').encode('utf-8'))\n";

}  // namespace halvern::test_support
