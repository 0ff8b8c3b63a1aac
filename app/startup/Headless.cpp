/*
 * Logs each dialog a headless run would show and returns the cautious answer, and refuses new
 * peers at once through their answer callback.
 */
#include "app/startup/Headless.h"

#include "app/startup/MessageBox.h"
#include "transport/log/Log.h"

namespace tarnix {

int THeadlessMessageBox::ShowMessageBox(const std::string& text, const std::string& caption,
                                        unsigned type) {
  // The log marks a refusal whenever the answer is not OK.
  const int answer = CautiousAnswer(type);
  WriteLog("Dialog not shown (headless): " + caption + ": " + text +
           (answer == kIdOk ? std::string() : std::string(" - refused")));
  return answer;
}

TNewPeerPromptShown THeadlessNewPeerPrompt::ShowNewPeerPrompt(
    const std::string& userName, std::function<void(bool accept)> answer) {
  WriteLog("New member refused (headless, no one to ask): " + userName);
  if (answer) answer(false);
  return {"New member", "Refused: " + userName, 0};
}

}  // namespace tarnix
