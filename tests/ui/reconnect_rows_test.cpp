// A member whose quick reconnect tries are under way is drawn as connecting
// (state image 5, the CONNECTING text), not as offline, and as offline again
// once the tries are over; a member online through the relay says so.
#include <gtest/gtest.h>

#include "tests/support/CoreTestHost.h"
#include "ui/MemberRows.h"
#include "ui/WindowImages.h"

namespace tarnix::test {
namespace {

TEST(ReconnectRows, AMemberBeingRetriedShowsConnectingThenOfflineAgain) {
  TCoreTestHost host("alice");
  const THCMemberPtr bob = host.AddMember("bob", "127.0.0.1", 1);
  const TTextSource text = [](const std::string& section, const std::string& key) {
    return section + "/" + key;
  };
  bob->SetRetrying(true);
  TMemberRow row = RowOf(*bob);
  EXPECT_EQ(RowImage(row), kStateImageConnecting);
  EXPECT_EQ(RowStateText(row, text), "Utils/CONNECTING");

  bob->SetRetrying(false);
  row = RowOf(*bob);
  EXPECT_EQ(RowImage(row), 0);
  EXPECT_EQ(RowStateText(row, text), "Utils/DISCONNECTED");
}

TEST(ReconnectRows, AMemberOnlineThroughTheRelaySaysSoAfterItsPresence) {
  const TTextSource text = [](const std::string& section, const std::string& key) {
    return section + "/" + key;
  };
  TMemberRow row;
  row.online = true;
  row.connected = true;
  const std::string direct = RowStateText(row, text);
  row.relayed = true;
  EXPECT_EQ(RowStateText(row, text), direct + ", mainform/CS_VIA_RELAY");
  EXPECT_EQ(RowImage(row), StateImageOf(row.state));
}

}  // namespace
}  // namespace tarnix::test
