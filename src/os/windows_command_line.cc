// CommandLineToArgvW's rules, which the quoting below is written against:
// - an argument is split off at an unquoted space or tab;
// - 2n backslashes before a double quote give n backslashes and the quote opens or closes quoting;
// - 2n+1 backslashes before a double quote give n backslashes and a literal quote;
// - backslashes not followed by a double quote are literal.
// The program name is parsed differently (up to the next space, or between the first two quotes,
// with no backslash rules), so it is only wrapped in quotes, never escaped.
#include "os/windows_command_line.h"

namespace murn {
namespace {

bool needsQuotes(const std::string& arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

void appendArg(std::string& out, const std::string& arg) {
  if (!needsQuotes(arg)) {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote every backslash is doubled so that the quote stays a quote.
  out.append(2 * backslashes, '\\');
  out += '"';
}

}  // namespace

std::string windowsArguments(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) {
    if (!out.empty()) out += ' ';
    appendArg(out, arg);
  }
  return out;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string out = program;
  if (program.empty() || program.find_first_of(" \t") != std::string::npos) {
    out = '"' + program + '"';
  }
  if (!args.empty()) out += ' ' + windowsArguments(args);
  return out;
}

}  // namespace murn
