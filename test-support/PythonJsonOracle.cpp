/*
 * Feeds text to a Python script and returns what it wrote, with success judged by the exit code.
 * runPythonLines() wraps runPython(), joining a list into input and splitting the output again.
 */
#include "test-support/PythonJsonOracle.hpp"

#include <fstream>
#include <sstream>

#include "test-support/ScratchFolder.hpp"

namespace halvern::test_support {

PythonResult runPython(std::string_view script, std::string_view input) {
  // The script goes in a file: error messages then name its lines.
  ScratchFolder dir("halvern-python");
  PythonResult result;
  // exitCode is still -1 here, so ok() is false.
  if (!dir.ok()) return result;
  const std::string path = dir.file("oracle.py");
  {
    // The temporary stream closes at the end of this statement, so the script is flushed before
    // Python opens it.
    std::ofstream(path) << script;
  }
  RunOptions options;
  options.input = std::string(input);
  options.captureStderr = false;
  options.environment = {"PYTHONIOENCODING=utf-8", "PYTHONDONTWRITEBYTECODE=1"};
  const std::string errors = dir.file("errors");
  // The shell receives path as $0 and errors as $1, so neither is spliced into the command text.
  // With exec, Python replaces the shell.
  const auto got = run({"/bin/sh", "-c", "exec /usr/bin/python3 \"$0\" 2>\"$1\"", path, errors}, options);
  result.exitCode = got.exitCode;
  result.output = got.output;
  result.errors = readText(errors);
  return result;
}

std::vector<std::string> runPythonLines(std::string_view script, const std::vector<std::string>& lines) {
  std::string input;
  // The header's scripts drop the piece after the final newline, so the last line needs one too.
  for (const auto& line : lines) input += line + '\n';
  const auto result = runPython(script, input);
  std::vector<std::string> out;
  if (!result.ok()) return out;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace halvern::test_support
