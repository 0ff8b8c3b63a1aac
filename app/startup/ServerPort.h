#pragma once
// Taking the listening port before the program tells it to anyone. When the
// port cannot be bound, the person is told which port and why, and offered a
// free one instead (stored in setting/server/port). Main thread only.
#include <functional>
#include <string>

namespace tarnix {

struct THost;

// true when the server holds its port (the configured one or the free one the
// person chose); false leaves the program without a listening server.
bool TakeServerPort(THost& ctx);

// A port at or after from (up to 100 further) that this machine lets us bind
// on every address now; 0 when there is none.
int FindFreePort(int from);

// The language key that explains errno error for a port that cannot be taken.
std::string PortErrorKey(int error);

// The message about port and why it cannot be taken, and the offer of
// freePort (none for 0), with the texts of section "mainform" from text.
std::string PortConflictText(const std::function<std::string(const std::string& key)>& text,
                             int port, int error, int freePort);

}  // namespace tarnix
