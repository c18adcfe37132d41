#pragma once

// Test support: JSON text in and out through the strict layer, and Python's
// json module as an independent reader and writer of the same bytes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"

namespace halvern::viewer_protocol::testing_support {

inline base::Json parsed(std::string_view text) {
  auto r = base::parseJson(base::asBytes(text));
  EXPECT_TRUE(r) << text;
  return r.value_or(base::Json());
}

inline std::string written(const base::Json& value) {
  auto r = base::writeJson(value);
  EXPECT_TRUE(r) << r.error().describe();
  return r.value_or("");
}

// Runs `script` under /usr/bin/python3 with `lines` (one JSON text each) on
// its standard input and returns the lines it prints. `name` keeps the
// temporary files of different tests apart.
inline std::vector<std::string> runPython(std::string_view name, const std::string& script,
                                          const std::vector<std::string>& lines) {
  const std::string dir = ::testing::TempDir() + "/" + std::string(name);
  const std::string in = dir + "-in.jsonl", py = dir + ".py", out = dir + "-out.jsonl";
  {
    std::ofstream input(in, std::ios::binary);
    for (const auto& line : lines) input << line << '\n';
  }
  std::ofstream(py) << script;
  const std::string cmd = "/usr/bin/python3 " + py + " < " + in + " > " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::stringstream ss;
  ss << std::ifstream(out, std::ios::binary).rdbuf();
  std::vector<std::string> result;
  std::string line;
  while (std::getline(ss, line)) result.push_back(line);
  return result;
}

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

}  // namespace halvern::viewer_protocol::testing_support
