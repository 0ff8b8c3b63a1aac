/*
 * Builds the caption and body of the notice shown when a member's link was refused over its
 * identity. The texts come from the language, with built-in English fallbacks. An empty
 * fingerprint selects the plain-link wording. Otherwise the body puts the grouped fingerprint
 * between the refusal and the advice, with a blank line between each part.
 */
#include "app/startup/IdentityNotice.h"

#include "core/TextFormat.h"
#include "transport/secure/TlsPolicy.h"

namespace tarnix {

TIdentityNotice MakeIdentityNotice(
    const std::function<std::string(const std::string& section, const std::string& key)>& text,
    const std::string& name, const std::string& newFingerprint) {
  // Every text is looked up in section "mainform". A missing text function and an empty answer
  // both fall back to the English default, so a language lacking one key still gives a complete
  // notice.
  const auto read = [&text](const char* key, const char* fallback) {
    std::string found = text ? text("mainform", key) : std::string();
    return found.empty() ? std::string(fallback) : found;
  };
  TIdentityNotice notice;
  notice.caption = read("IDENTITY_CAPTION", "Identity changed");
  // An empty fingerprint means the link was plain, so there is no fingerprint to show and the body
  // has two paragraphs instead of three.
  if (newFingerprint.empty()) {
    notice.text = FormatText(read("IDENTITY_PLAIN",
                                  "The connection to %s was refused: this member now connects "
                                  "without encryption, although you know its identity."),
                             name) +
                  "\n\n" +
                  read("IDENTITY_PLAIN_ACCEPT",
                       "Ask the member over a channel you trust, in person or by phone, "
                       "whether this is expected. Only then accept it in the member's settings.");
    return notice;
  }
  notice.text = FormatText(read("IDENTITY_CHANGED",
                                "The connection to %s was refused: this member presents another "
                                "identity than the one you know. Its new fingerprint is:"),
                           name) +
                "\n\n" + GroupFingerprint(newFingerprint) + "\n\n" +
                read("IDENTITY_ACCEPT",
                     "Compare it with the member over a channel you trust, in person or by "
                     "phone. Only then accept the new identity in the member's settings.");
  return notice;
}

}  // namespace tarnix
