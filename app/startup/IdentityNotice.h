#pragma once
// What the person is told when a member's link was refused because the
// member presents another identity than the pinned one, or connects plain
// while its identity is known: the member's name, the new fingerprint (or
// that the link was not encrypted), and what to do about it.
#include <functional>
#include <string>

namespace tarnix {

struct TIdentityNotice {
  std::string caption;
  std::string text;
};

// text: the language's text of section and key ("" when there is none).
// newFingerprint: canonical, empty for a plain link.
TIdentityNotice MakeIdentityNotice(
    const std::function<std::string(const std::string& section, const std::string& key)>& text,
    const std::string& name, const std::string& newFingerprint);

}  // namespace tarnix
