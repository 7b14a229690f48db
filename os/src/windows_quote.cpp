// The Windows command line built from an argument list, quoted so that the
// C runtime's parser (CommandLineToArgvW's rules) gives back the same list.
#include <string>
#include <vector>

#include "os/process.h"

namespace os {

std::string quote_windows_arg(const std::string& arg) {
  bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
  std::string out;
  out.reserve(arg.size() + 2);
  if (quote) out.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
      out.push_back('"');
    } else {
      out.append(backslashes, '\\');
      out.push_back(c);
    }
    backslashes = 0;
  }
  // Trailing backslashes stand before the closing quote only when quoting;
  // there they are doubled so the quote still closes the argument.
  out.append(quote ? backslashes * 2 : backslashes, '\\');
  if (quote) out.push_back('"');
  return out;
}

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  // The program name is read by other rules: up to the next space, or inside
  // quotes up to the next quote, backslashes literal. Paths cannot hold a
  // quote, so wrapping it when needed is the whole job.
  std::string line;
  if (program.empty() || program.find_first_of(" \t") != std::string::npos) {
    line = "\"" + program + "\"";
  } else {
    line = program;
  }
  for (const auto& a : args) {
    line.push_back(' ');
    line += quote_windows_arg(a);
  }
  return line;
}

}  // namespace os
