/*
 * Turns members into what the main window shows. RowOf copies one member's flags into a row, and
 * OrderedMemberRows builds the tree's list from the member list's snapshot. RowImage and
 * RowStateText pick each row's image and its text in parentheses. ConnectionStateLines builds the
 * connection-state page from the member and, when there is one, its link. Every text comes from
 * the language source, with built-in English when the language has none.
 */
#include "ui/MemberRows.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>

#include "core/TextFormat.h"
#include "core/members/Member.h"
#include "core/members/MemberList.h"
#include "core/members/PresenceStates.h"
#include "transport/connection/TranserThread.h"
#include "transport/net/TranserSocket.h"
#include "ui/WindowImages.h"

namespace tarnix {
namespace {

// A language text with one "%d" (or "%s") place holder.
std::string WithNumber(std::string_view format, std::uint64_t value) {
  // Only the first "%d" is replaced; a format without one, such as one written with "%s", goes to
  // FormatText with the number as text. For example "Port: %d" with 8007 gives "Port: 8007".
  std::string text(format);
  const std::string number = std::to_string(value);
  const size_t at = text.find("%d");
  if (at != std::string::npos) return text.replace(at, 2, number);
  return FormatText(text, number);
}

// An empty language text gives way to the built-in English.
std::string Or(std::string text, const char* fallback) {
  return text.empty() ? fallback : text;
}

}  // namespace

TMemberRow RowOf(const THCMember& member) {
  TMemberRow row;
  row.userId = member.UserID();
  row.name = member.Name();
  row.anonymous = member.Anonymous();
  // Whatever an anonymous peer calls itself, it is shown by the fixed key.
  row.dispname = row.anonymous ? row.name : member.Node().GetDispname();
  row.online = member.Online();
  // A try under way, or quick reconnect tries after a drop: not "offline".
  row.connecting = member.Connecting() || member.Retrying();
  row.connected = member.Connected();
  row.relayed = member.Relayed();
  row.state = member.State();
  return row;
}

std::vector<TMemberRow> OrderedMemberRows(const THCMemberList& list) {
  // Rows come from the list's snapshot; a null entry in it is skipped.
  const std::vector<THCMemberPtr> members = list.Snapshot();
  std::vector<TMemberRow> online;
  std::vector<TMemberRow> others;
  for (const THCMemberPtr& member : members) {
    if (!member) continue;
    TMemberRow row = RowOf(*member);
    // Anonymous peers are dropped once offline; named members stay, in one group or the other.
    if (row.anonymous && !row.online) continue;
    (row.online ? online : others).push_back(std::move(row));
  }
  // Appending the others after the online ones keeps list order inside each group: A offline, B
  // online, C online gives B, C, A.
  online.insert(online.end(), others.begin(), others.end());
  return online;
}

int RowImage(const TMemberRow& row) {
  // Connecting wins over every other flag, so a retrying member gets the connecting image even
  // while still marked online. A member that is online but not connected, or offline, gets image
  // 0.
  if (row.connecting) return kStateImageConnecting;
  if (row.online && row.connected) return StateImageOf(row.state);
  return 0;
}

std::string RowStateText(const TMemberRow& row, const TTextSource& text) {
  // Same order as RowImage: connecting first, then offline, then the presence text, with ", via
  // relay" appended when the link is relayed.
  if (row.connecting) return Or(text("Utils", "CONNECTING"), "Connecting");
  if (!row.online) return Or(text("Utils", "DISCONNECTED"), "Disconnected");
  if (row.relayed) {
    return PresenceText(text, row.state) + ", " + Or(text("mainform", "CS_VIA_RELAY"), "via relay");
  }
  return PresenceText(text, row.state);
}

std::string FormatConnectedTime(std::uint64_t ms) {
  // Hours are not wrapped at 24, and minutes and seconds are zero-padded to two digits: 3723000 ms
  // gives "1:02:03", and 90000000 ms gives "25:00:00".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%llu:%.2llu:%.2llu",
                static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>((ms / 60000) % 60),
                static_cast<unsigned long long>((ms / 1000) % 60));
  return buffer;
}

std::string PacketTypeName(int type, const TTextSource& text) {
  // Any type other than 1, 2 or 3 gives an empty string, so the packets line then names no kind.
  switch (type) {
    case 1:
      return Or(text("frmSetting", "PacketType_Normat"), "plain");
    case 2:
      return Or(text("frmSetting", "PacketType_Compress"), "compressed");
    case 3:
      return Or(text("frmSetting", "PacketType_Encrypt"), "encrypted");
    default:
      return {};
  }
}

std::vector<std::string> ConnectionStateLines(const THCMember& member, const TTextSource& text) {
  // The window's own English where the language has no line.
  static const std::map<std::string, std::string> kFallback = {
      {"CS_STATE", "State: %s"},
      {"CS_STATE_C", "connected"},
      {"CS_STATE_D", "not connected"},
      {"CS_ADDRESS", "Address: %s"},
      {"CS_PORT", "Port: %d"},
      {"CS_VERSION", "Version: %s"},
      {"CS_BUFSIZE", "Buffer: %d"},
      {"CS_PTYPE", "Packets: %s"},
      {"CS_TASKS", "Tasks: %d"},
      {"CS_RECV", "Received: %d"},
      {"CS_SEND", "Sent: %d"},
      {"CS_TIME", "Connected for: %s"},
      {"CS_PING", "Ping: %d ms"},
      {"CS_WHY_NOADDR", "no address known"},
      {"CS_WHY_REFUSED", "the connection was refused"},
      {"CS_WHY_NOANSWER", "no answer"},
      {"CS_WHY_DENIED", "refused by the member"},
      {"CS_VIA_RELAY", "via relay"},
  };
  // Each key is looked up in the "mainform" section. A null text source or an empty text falls
  // back to kFallback, and its at() needs every key used below to be listed there.
  const auto line = [&text](const char* key) {
    std::string found = text ? text("mainform", key) : std::string();
    return found.empty() ? kFallback.at(key) : found;
  };
  std::vector<std::string> lines;
  const TMemberVersion version = member.Version();
  std::string versionText;
  // The version numbers are joined with dots, for example {1, 4, 2} as "1.4.2"; an empty version
  // gives an empty string.
  for (size_t i = 0; i < version.size(); ++i) {
    if (i > 0) versionText += '.';
    versionText += std::to_string(version[i]);
  }
  const TTranserThreadPtr link = member.Link();
  std::string state = line(member.Connected() ? "CS_STATE_C" : "CS_STATE_D");
  // A reason is added only for an offline member whose reason is known; an online member instead
  // gets the relay note when its link is relayed.
  if (!member.Online()) {
    const char* why = nullptr;
    switch (member.OfflineReason()) {
      case TOfflineReason::kNoAddress:
        why = "CS_WHY_NOADDR";
        break;
      case TOfflineReason::kRefused:
        why = "CS_WHY_REFUSED";
        break;
      case TOfflineReason::kNoAnswer:
        why = "CS_WHY_NOANSWER";
        break;
      case TOfflineReason::kRefusedByMember:
        why = "CS_WHY_DENIED";
        break;
      default:
        break;
    }
    if (why != nullptr) state += " (" + line(why) + ")";
  } else if (member.Relayed()) {
    state += " (" + line("CS_VIA_RELAY") + ")";
  }
  lines.push_back(FormatText(line("CS_STATE"), state));
  // Without a link the page shows the configured address and port with zero counters, so it has
  // the same lines in the same order as for a linked member; a negative port shows as 0.
  if (!link) {
    lines.push_back(FormatText(line("CS_ADDRESS"), member.Node().GetAddr()));
    lines.push_back(WithNumber(line("CS_PORT"),
                               static_cast<std::uint64_t>(std::max(0, member.Node().GetPort()))));
    lines.push_back(FormatText(line("CS_VERSION"), versionText));
    lines.push_back(WithNumber(line("CS_BUFSIZE"), 0));
    lines.push_back(FormatText(line("CS_PTYPE"), ""));
    lines.push_back(WithNumber(line("CS_TASKS"), 0));
    lines.push_back(WithNumber(line("CS_RECV"), 0));
    lines.push_back(WithNumber(line("CS_SEND"), 0));
    lines.push_back(FormatText(line("CS_TIME"), FormatConnectedTime(0)));
    lines.push_back(WithNumber(line("CS_PING"), 0));
    return lines;
  }
  // The link's own lock first, its task list's second; released in reverse.
  TTranserThread::TLock linkLock(*link);
  TTranserTaskList::TLock taskLock(link->Tasks());
  // The socket's peer: an incoming link knows its address only from there.
  TTranserSocket& socket = link->Socket();
  const std::string peerHost = socket.RemoteHost();
  std::uint64_t peerPort = 0;
  const std::string portText = socket.RemotePort();
  // A port text that does not parse leaves peerPort at 0, which selects the link's own remote port
  // below.
  std::from_chars(portText.data(), portText.data() + portText.size(), peerPort);
  // The socket's values win; the link's remote host and port are used only when the socket reports
  // none.
  lines.push_back(FormatText(line("CS_ADDRESS"), peerHost.empty() ? link->RemoteHost() : peerHost));
  lines.push_back(WithNumber(
      line("CS_PORT"),
      peerPort != 0 ? peerPort : static_cast<std::uint64_t>(std::max(0, link->RemotePort()))));
  lines.push_back(FormatText(line("CS_VERSION"), versionText));
  lines.push_back(
      WithNumber(line("CS_BUFSIZE"), static_cast<std::uint64_t>(std::max(0, link->BufferSize()))));
  lines.push_back(FormatText(line("CS_PTYPE"), PacketTypeName(link->PacketType(), text)));
  lines.push_back(
      WithNumber(line("CS_TASKS"), static_cast<std::uint64_t>(std::max(0, link->Tasks().Count()))));
  lines.push_back(WithNumber(line("CS_RECV"), link->Socket().BytesReceived()));
  lines.push_back(WithNumber(line("CS_SEND"), link->Socket().BytesSent()));
  lines.push_back(FormatText(line("CS_TIME"), FormatConnectedTime(link->ConnectingTime())));
  lines.push_back(WithNumber(line("CS_PING"), link->PingTime()));
  return lines;
}

}  // namespace tarnix
