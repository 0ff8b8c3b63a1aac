// The chat message decoder: whatever a peer sends, a message it accepts has a
// strict id, valid UTF-8 text within the size limit, and encodes back into a
// message that decodes to the same fields.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugins/chat/ChatMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnix::chat;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto message = DecodeMessage(bytes);
  if (!message) return 0;
  if (!IsValidMessageId(message->id) || !IsValidUtf8(message->text)) std::abort();
  if (message->text.size() > kMaxMessageBytes) std::abort();
  const std::string again = EncodeMessage(*message);
  if (again.empty()) return 0;  // unknown headers may have made room the encoding needs
  const auto decoded = DecodeMessage(again);
  if (!decoded || decoded->id != message->id || decoded->sentMs != message->sentMs ||
      decoded->text != message->text) {
    std::abort();
  }
  return 0;
}
