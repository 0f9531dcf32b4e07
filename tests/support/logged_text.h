// How a text appears inside a JSON string of the service's log files: quotes,
// backslashes and line feeds escaped, and <, > and & as \u escapes.
#pragma once

#include <string>

namespace testsupport {

inline std::string Logged(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace testsupport
