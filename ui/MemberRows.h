#pragma once
// What the member tree shows of each member, taken from the member list in
// one pass: online members first, list order within each group; anonymous
// members only while linked, named by the fixed key and marked. Also the rows' image and the
// "(state)" text, and the lines of the connection-state page.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnix {

class THCMember;
class THCMemberList;

struct TMemberRow {
  std::int32_t userId = 0;
  std::string name;      // user name
  std::string dispname;  // display name
  bool online = false;
  bool connecting = false;
  bool connected = false;
  std::int32_t state = 0;
  bool anonymous = false;  // an anonymous peer, not a member: shown marked
  bool relayed = false;    // the link goes through the service's relay
};

using TTextSource = std::function<std::string(const std::string& section, const std::string& key)>;

TMemberRow RowOf(const THCMember& member);
std::vector<TMemberRow> OrderedMemberRows(const THCMemberList& list);
// 5 while connecting, the state's image when online and connected, else 0.
int RowImage(const TMemberRow& row);
// The text in parentheses after the name.
std::string RowStateText(const TMemberRow& row, const TTextSource& text);

// "%d:%.2d:%.2d" of a connected time in ms.
std::string FormatConnectedTime(std::uint64_t ms);
// "frmSetting"/"PacketType_..." of a packet type (1..3), "" otherwise.
std::string PacketTypeName(int type, const TTextSource& text);
// The eleven lines of the connection-state page for member; takes the link's
// lock and its task list's lock while reading.
std::vector<std::string> ConnectionStateLines(const THCMember& member, const TTextSource& text);

}  // namespace tarnix
