#pragma once
// The options the program knows, checked before anything starts: the
// program's own ("/name USER", "/debug", "/setting", "/local", "/offline",
// "/s" as the first argument, "--quit", "--help", "--version",
// "--headless") and Qt's documented ones, some with
// a value. A "/s" start takes the rest of the line as its messenger gives it.
#include <optional>
#include <string>
#include <vector>

namespace tarnix {

// The first argument that is no known option (arguments[0] is the program);
// none when all are known.
std::optional<std::string> UnknownArgument(const std::vector<std::string>& arguments);

bool HasArgument(const std::vector<std::string>& arguments, const std::string& option);

}  // namespace tarnix
