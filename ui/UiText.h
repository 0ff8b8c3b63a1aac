#pragma once
// Language texts for the windows: the run's text source, with the window's
// own English text where the language has none, so no control is ever blank.
#include <QString>
#include <functional>
#include <string>

namespace tarnix {

using TUiTextSource =
    std::function<std::string(const std::string& section, const std::string& key)>;

inline QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string TextOr(const TUiTextSource& text, const std::string& section,
                          const std::string& key, const std::string& fallback) {
  std::string found = text ? text(section, key) : std::string();
  return found.empty() ? fallback : found;
}

inline QString QTextOr(const TUiTextSource& text, const std::string& section,
                       const std::string& key, const std::string& fallback) {
  return FromUtf8(TextOr(text, section, key, fallback));
}

}  // namespace tarnix
