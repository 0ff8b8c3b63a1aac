#include "app/startup/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tarnix {
namespace {

constexpr std::array<std::string_view, 10> kFlags = {"/debug", "/setting", "/local", "/offline",
                                                     "--quit", "--help", "--version", "--headless",
                                                     // Qt's own switches without a value.
                                                     "-reverse", "-nograb"};
// Options followed by a value: the program's and Qt's.
constexpr std::array<std::string_view, 11> kWithValue = {
    "/name",    "-platform", "-platformpluginpath", "-platformtheme",   "-plugin",    "-style",
    "-session", "-display",  "-geometry",           "-qwindowgeometry", "-stylesheet"};

bool In(const auto& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

std::optional<std::string> UnknownArgument(const std::vector<std::string>& arguments) {
  // The messenger's launch line is its own business.
  if (arguments.size() > 1 && arguments[1] == "/s") return std::nullopt;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (In(kFlags, argument)) continue;
    if (In(kWithValue, argument)) {
      // "/name" as the last argument sets the empty name; Qt's need a value.
      if (i + 1 < arguments.size()) {
        ++i;
      } else if (argument != "/name") {
        return argument;
      }
      continue;
    }
    return argument;
  }
  return std::nullopt;
}

bool HasArgument(const std::vector<std::string>& arguments, const std::string& option) {
  return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), option) !=
         arguments.end();
}

}  // namespace tarnix
