// The member settings dialog in both modes and the login dialog, driven on
// the offscreen platform; message boxes go to a recording port. Identities:
// an invitation pasted into the new-member dialog pins its fingerprint in the
// saved configuration, and a member's identity refused on a real secure link
// is accepted in its dialog, after which the member links again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/startup/MessageBox.h"
#include "config/hcConfig.h"
#include "core/members/MemberIdentity.h"
#include "netservices/connection/TConnectionService.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/FakeUiPorts.h"
#include "tests/support/FreePort.h"
#include "tests/ui/QtTestApp.h"
#include "transport/secure/TlsPolicy.h"
#include "ui/LoginDialog.h"
#include "ui/MemberSettingsDialog.h"

namespace tarnix::test {
namespace {

std::string Keys(const std::string& section, const std::string& key) {
  return section + "/" + key;
}

// Looks up a child widget of type T by object name; a missing name adds a non-fatal failure that
// names it and returns null.
template <typename T>
T* Child(QWidget& dialog, const char* name) {
  T* child = dialog.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Each test gets a core host for "alice" and a recording message-box port; QtTestApp() runs in the
// constructor body, before any dialog is built by a test.
struct TMemberDialogTest : ::testing::Test {
  TMemberDialogTest() { QtTestApp(); }

  // Fills the dialog, presses OK; true when it closed with OK.
  bool Ok(TfrmMember& dialog, const char* name, bool direct, const char* addr, const char* port) {
    // Each field is found by its object name; the radio choice picks either a direct link or a
    // link by the service.
    Child<QLineEdit>(dialog, "leName")->setText(name);
    Child<QRadioButton>(dialog, direct ? "rbDirect" : "rbEasy")->setChecked(true);
    Child<QLineEdit>(dialog, "leAddr")->setText(addr);
    Child<QLineEdit>(dialog, "lePort")->setText(port);
    Child<QPushButton>(dialog, "btnOK")->click();
    // Visibility is checked with the result, since a refused check leaves the dialog shown.
    return dialog.result() == QDialog::Accepted && !dialog.isVisible();
  }

  // Box texts come back in the order shown, so comparing with a case's vector also checks the
  // order of the messages.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TShownMessageBox& box : boxes.shown) texts.push_back(box.text);
    return texts;
  }

  TCoreTestHost host{"alice"};
  // Records each message box instead of showing it.
  TFakeMessageBox boxes;
  // Declared after boxes, so it points at a constructed recorder and, by reverse member order, is
  // destroyed before it.
  ScopedMessageBoxPort boxPort{&boxes};
};

TEST_F(TMemberDialogTest, ANewMemberByTheServiceGetsPort8007AndEditingItWithTheServiceStoresPort0) {
  TfrmMember added(TfrmMember::Mode::New, Keys);
  added.show();
  // In New mode the clear-key button is hidden.
  EXPECT_TRUE(Child<QPushButton>(added, "btnClearAuth")->isHidden());
  ASSERT_TRUE(Ok(added, "bob", false, "ignored.example", "99"));
  // The address and port typed above were ignored under the service method.
  const THCMemberPtr member = host.members->Add();
  // A key set before Apply shows that Apply from a New dialog leaves the node with an empty key.
  member->Node().SetAuth("old key");
  added.Apply(member->Node());
  EXPECT_EQ(member->Node().GetName(), "bob");
  EXPECT_EQ(member->Node().GetDispname(), "bob");
  // The service method stores 8007 for a new member although "99" was typed, and stores no
  // address.
  EXPECT_EQ(member->Node().GetPort(), 8007);
  EXPECT_EQ(member->Node().GetAddr(), "");
  EXPECT_EQ(member->Node().GetAuth(), "");

  // Stored port 0 shows as 8007; the service method stores 0; dispname stays.
  member->Node().SetDispname("Bobby");
  member->Node().SetPort(0);
  TfrmMember edit(TfrmMember::Mode::Edit, Keys);
  edit.Load(member->Node());
  edit.show();
  EXPECT_EQ(Child<QLineEdit>(edit, "lePort")->text(), "8007");
  EXPECT_TRUE(Child<QRadioButton>(edit, "rbEasy")->isChecked());
  // In Edit mode the clear-key button is shown.
  EXPECT_FALSE(Child<QPushButton>(edit, "btnClearAuth")->isHidden());
  ASSERT_TRUE(Ok(edit, "bob", false, "", "8007"));
  edit.Apply(member->Node());
  EXPECT_EQ(member->Node().GetPort(), 0);
  // The name "bob" did not overwrite the dispname "Bobby", unlike the New path, which copied the
  // name into the dispname.
  EXPECT_EQ(member->Node().GetDispname(), "Bobby");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(TMemberDialogTest, AnIdTheServiceCannotHaveIsRefusedWithWhatIsWrong) {
  // 47 characters, over the 32 the message names.
  const std::string long47(47, 'a');
  const struct {
    std::string typed;
    const char* message;  // in the box; null: accepted
    // The name Apply must store; set only for accepted cases.
    const char* stored;
  } cases[] = {
      {"../../evil/x", "An ID cannot contain \".\"", nullptr},
      {"evil/x", "An ID cannot contain \"/\"", nullptr},
      {"bob smith", "An ID cannot contain \" \"", nullptr},
      {"\xe9\x9b\xaa", "An ID cannot contain \"\xe9\x9b\xaa\"", nullptr},
      {long47, "This ID has 47 characters; an ID has at most 32.", nullptr},
      {std::string(32, 'b'), nullptr, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
      {"  bob.smith-2_x ", nullptr, "bob.smith-2_x"},
  };
  // A fresh dialog and a cleared recorder per case keep one case's boxes out of the next.
  for (const auto& c : cases) {
    boxes.shown.clear();
    // The program's own texts, to read the numbers in them.
    TfrmMember added(TfrmMember::Mode::New,
                     [](const std::string&, const std::string&) { return std::string(); });
    added.show();
    // Address and port are blank; under the service method they pass, so only the ID is checked.
    const bool accepted = Ok(added, c.typed.c_str(), false, "", "");
    EXPECT_EQ(accepted, c.message == nullptr) << c.typed;
    if (c.message != nullptr) {
      ASSERT_EQ(boxes.shown.size(), 1u) << c.typed;
      // rfind(message, 0) == 0 holds when the box text starts with the expected message, so any
      // text after it is allowed.
      EXPECT_EQ(boxes.shown[0].text.rfind(c.message, 0), 0u) << boxes.shown[0].text;
      EXPECT_TRUE(added.isVisible());
      continue;
    }
    EXPECT_TRUE(boxes.shown.empty()) << c.typed;
    const THCMemberPtr member = host.members->Add();
    added.Apply(member->Node());
    // 32 'b's is exactly the limit and passes; the last case shows the outer blanks are trimmed
    // before storing.
    EXPECT_EQ(member->Node().GetName(), c.stored);
  }
}

TEST_F(TMemberDialogTest, TheKeyIsClearedOnlyByOkAfterClearKey) {
  // A member with an address, a port and a key.
  const THCMemberPtr member = host.AddMember("bob", "10.0.0.2", 8100, "the key");
  {
    TfrmMember edit(TfrmMember::Mode::Edit, Keys);
    edit.Load(member->Node());
    edit.show();
    EXPECT_TRUE(Child<QRadioButton>(edit, "rbDirect")->isChecked());
    // Clearing and then cancelling; the inner scope destroys this dialog before the node is read.
    Child<QPushButton>(edit, "btnClearAuth")->click();
    Child<QPushButton>(edit, "btnCancel")->click();
    EXPECT_EQ(edit.result(), QDialog::Rejected);
  }
  // Cancel left the stored key in place.
  EXPECT_EQ(member->Node().GetAuth(), "the key");
  TfrmMember edit(TfrmMember::Mode::Edit, Keys);
  edit.Load(member->Node());
  edit.show();
  // Clear and then OK: Apply drops the key and stores the new address and port together.
  Child<QPushButton>(edit, "btnClearAuth")->click();
  ASSERT_TRUE(Ok(edit, "bob", true, "10.0.0.3", "8101"));
  edit.Apply(member->Node());
  EXPECT_EQ(member->Node().GetAuth(), "");
  EXPECT_EQ(member->Node().GetAddr(), "10.0.0.3");
  EXPECT_EQ(member->Node().GetPort(), 8101);
}

TEST_F(TMemberDialogTest, EachFailedCheckShowsItsMessageAndKeepsTheDialogOpen) {
  struct Case {
    const char* name;
    bool direct;
    const char* addr;
    const char* port;
    std::vector<std::string> messages;
  };
  // Each row lists every message in order, so checks go on after the first failure, e.g. blank
  // address " " with port "x" gives SETADDR then INVALID, and a name of blanks counts as no ID.
  const Case cases[] = {
      {"  ", false, "", "", {"frmMember/MSG_SETID"}},
      {"bob", true, "host", "abc", {"frmMember/MSG_INVALID"}},
      {"bob", true, "host", "-1", {"frmMember/MSG_INVALID"}},
      {"bob", true, "host", "99999999999", {"frmMember/MSG_INVALID"}},
      {"bob", true, " ", "x", {"frmMember/MSG_SETADDR", "frmMember/MSG_INVALID"}},
      {"", true, "", "8007", {"frmMember/MSG_SETID", "frmMember/MSG_SETADDR"}},
  };
  for (const Case& c : cases) {
    boxes.shown.clear();
    TfrmMember dialog(TfrmMember::Mode::New, Keys);
    dialog.show();
    EXPECT_FALSE(Ok(dialog, c.name, c.direct, c.addr, c.port)) << c.name << "/" << c.port;
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Texts(), c.messages) << c.name << "/" << c.port;
    for (const TShownMessageBox& box : boxes.shown) {
      // Every refusal uses the same caption and an OK button with the error icon.
      EXPECT_EQ(box.caption, "gen/EXCL");
      EXPECT_EQ(box.type, kMbOk | kMbIconError);
    }
  }
  // A fresh dialog after the loop shows valid direct input closes with OK and no box.
  boxes.shown.clear();
  TfrmMember dialog(TfrmMember::Mode::New, Keys);
  dialog.show();
  EXPECT_TRUE(Ok(dialog, "bob", true, "host", "0")) << "port 0 is a number";
  EXPECT_TRUE(boxes.shown.empty());
}

// A fingerprint of its own for each seed.
std::string Fingerprint(uint8_t seed) {
  std::array<uint8_t, 32> digest{};
  // Byte i is seed*31+i truncated to 8 bits, e.g. seed 1 gives 31, 32, …, 62; the first byte
  // differs for each seed 1 to 6 (31, 62, 93, 124, 155, 186), so each digest and fingerprint
  // differs.
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(seed * 31 + i);
  return FingerprintFromDigest(digest);
}

// Runs act on the member dialog once its modal loop runs (ShowNewMemberDialog
// and ShowMemberSettingsDialog block in exec).
void WhenModal(std::function<void(TfrmMember&)> act) {
  // A zero-delay timer fires on a later event-loop pass, which runs inside the dialog's exec;
  // until a TfrmMember is the active modal widget, it posts itself again with a copy of act.
  QTimer::singleShot(0, [act = std::move(act)] {
    // qobject_cast yields null when there is no modal widget or it is of another type.
    if (auto* dialog = qobject_cast<TfrmMember*>(QApplication::activeModalWidget())) {
      act(*dialog);
    } else {
      WhenModal(act);
    }
  });
}

// A member's identity as the saved file holds it.
struct TSavedIdentity {
  // Stays empty when the member is not found.
  std::string fingerprint;
  // False unless read from the file.
  bool verified = false;
};
TSavedIdentity SavedMember(const TCoreTestHost& host, const std::string& name) {
  // Reading the file in the host's folder rather than the in-memory list proves that the change
  // was saved.
  const TXMLConfigType saved = LoadConfig(ConfigFile::ForProgramFolder(host.Folder()));
  const TXMLMemberListType list = saved.GetMemberList();
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Item(i).GetName() == name)
      return {list.Item(i).GetFingerprint(), list.Item(i).GetVerified()};
  }
  // A missing member fails the test without stopping it and yields an empty, unverified identity.
  ADD_FAILURE() << name << " is not in the saved file";
  return {};
}

TEST_F(TMemberDialogTest, AnInvitationAddsTheMemberWithItsFingerprintPinnedAndSaved) {
  const std::string fingerprint = Fingerprint(1);
  // The line as the member's own settings page copies it, pasted with blanks.
  const std::string invitation = OwnInvitation({fingerprint, ""}, "carol");
  // A usable invitation must come out of OwnInvitation for the rest of the test to mean anything.
  ASSERT_FALSE(invitation.empty());
  WhenModal([&](TfrmMember& dialog) {
    // Leading blanks and a trailing newline test that the dialog strips them before reading the
    // invitation.
    Child<QLineEdit>(dialog, "leName")->setText(FromUtf8("  " + invitation + "\n"));
    // The hint is shown while the field holds an invitation, and it names the grouped fingerprint.
    auto* hint = Child<QLabel>(dialog, "lblInvitation");
    EXPECT_FALSE(hint->isHidden());
    EXPECT_TRUE(hint->text().contains(FromUtf8(GroupFingerprint(fingerprint))))
        << hint->text().toStdString();
    Child<QPushButton>(dialog, "btnOK")->click();
  });
  // "Pinned to %s" for MSG_INVITATION lets the hint carry the fingerprint; every other key reads
  // as Keys gives it.
  const TUiTextSource text = [](const std::string& section, const std::string& key) {
    return key == "MSG_INVITATION" ? std::string("Pinned to %s") : Keys(section, key);
  };
  // This blocks in exec; the WhenModal callback queued above presses OK, and the dialog adds the
  // member to the list.
  ASSERT_EQ(ShowNewMemberDialog(*host.members, text, nullptr), kIdOk);
  EXPECT_TRUE(boxes.shown.empty());
  // The new member is the last in the list.
  const THCMemberPtr added = host.members->Get(host.members->Count() - 1);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Node().GetName(), "carol");
  EXPECT_EQ(added->Node().GetDispname(), "carol");
  EXPECT_EQ(added->Node().GetFingerprint(), fingerprint);
  // Pinned from the invitation but not yet marked as compared.
  EXPECT_FALSE(added->Node().GetVerified());
  EXPECT_EQ(SavedMember(host, "carol").fingerprint, fingerprint);

  // A plain ID pins nothing.
  WhenModal([&](TfrmMember& dialog) {
    Child<QLineEdit>(dialog, "leName")->setText("dave");
    EXPECT_TRUE(Child<QLabel>(dialog, "lblInvitation")->isHidden());
    Child<QPushButton>(dialog, "btnOK")->click();
  });
  ASSERT_EQ(ShowNewMemberDialog(*host.members, Keys, nullptr), kIdOk);
  EXPECT_EQ(host.members->Get(host.members->Count() - 1)->Node().GetName(), "dave");
  EXPECT_EQ(host.members->Get(host.members->Count() - 1)->Node().GetFingerprint(), "");
}

TEST_F(TMemberDialogTest, AMalformedInvitationIsRefusedWithItsMessage) {
  const std::string whole = OwnInvitation({Fingerprint(2), ""}, "carol");
  // Each broken line must give the same bad-invitation message.
  const std::string cases[] = {
      "tarnix:carol",                                 // no fingerprint
      "tarnix:#" + GroupFingerprint(Fingerprint(2)),  // no name
      whole.substr(0, whole.size() - 5),              // cut short
      whole + "AAAA",                                 // too long
      "tarnix:carol#" + std::string(52, '1'),         // not base32
  };
  for (const std::string& line : cases) {
    boxes.shown.clear();
    TfrmMember dialog(TfrmMember::Mode::New, Keys);
    dialog.show();
    Child<QLineEdit>(dialog, "leName")->setText(FromUtf8(line));
    // The hint shows the bad-invitation text as soon as the text is set, before OK.
    EXPECT_EQ(Child<QLabel>(dialog, "lblInvitation")->text(), "frmMember/MSG_BADINVITATION")
        << line;
    Child<QPushButton>(dialog, "btnOK")->click();
    EXPECT_TRUE(dialog.isVisible()) << line;
    // OK then shows exactly one box with the same key and leaves the dialog open.
    EXPECT_EQ(Texts(), std::vector<std::string>{"frmMember/MSG_BADINVITATION"}) << line;
  }
}

// Bob's identity is not the one alice pinned: the real link is refused and
// the identity offered; accepting it in the dialog pins it, and bob links.
TEST_F(TMemberDialogTest, AcceptingTheOfferedIdentityPinsItAndTheMemberLinksAgain) {
  // Returns alice's own fingerprint, shown later as her own print.
  const std::string aliceFingerprint = host.EnableSecureLinks();
  TCoreTestHost bob("bob");
  const std::string bobFingerprint = bob.EnableSecureLinks();
  host.Start();
  bob.Start();
  const THCMemberPtr member = host.AddMemberFor(bob);
  // A pin that is not bob's, marked as compared, so alice refuses bob's real identity.
  member->Node().SetFingerprint(Fingerprint(3));
  member->Node().SetVerified(true);
  // bob lists alice too, so each side knows the other.
  bob.AddMember("alice");
  host.members->ConnectAll();
  // Pumps both hosts until the refused link leaves bob's identity on offer.
  ASSERT_TRUE(PumpUntil({&host, &bob}, [&] { return !member->OfferedIdentity().empty(); }));
  ASSERT_EQ(member->OfferedIdentity(), bobFingerprint);
  // Alice's identity, shown in the dialog next to the pin.
  const TOwnIdentity own{aliceFingerprint, ""};

  // Cancel keeps the pin, whatever was pressed.
  WhenModal([&](TfrmMember& dialog) {
    Child<QPushButton>(dialog, "btnAcceptIdentity")->click();
    Child<QPushButton>(dialog, "btnCancel")->click();
  });
  // The dialog returns cancel, and the accept pressed before it left the node untouched.
  ASSERT_EQ(ShowMemberSettingsDialog(*member, Keys, own, nullptr), kIdCancel);
  EXPECT_EQ(member->Node().GetFingerprint(), Fingerprint(3));
  EXPECT_TRUE(member->Node().GetVerified());

  // Shows the stored pin, alice's print, the compared mark and the offer before accepting.
  WhenModal([&](TfrmMember& dialog) {
    EXPECT_EQ(Child<QLabel>(dialog, "lblPinned")->text(),
              FromUtf8(GroupFingerprint(Fingerprint(3))));
    EXPECT_EQ(Child<QLabel>(dialog, "lblOwnPrint")->text(),
              FromUtf8(GroupFingerprint(aliceFingerprint)));
    EXPECT_TRUE(Child<QCheckBox>(dialog, "cbVerified")->isChecked());
    EXPECT_EQ(Child<QLabel>(dialog, "lblOffered")->text(), "frmMember/MSG_OFFERED");
    // Accepting changes only the dialog: the pin label takes the offered print, the mark clears
    // and the button hides until OK stores them.
    Child<QPushButton>(dialog, "btnAcceptIdentity")->click();
    // What OK will store: the new pin, not yet compared.
    EXPECT_EQ(Child<QLabel>(dialog, "lblPinned")->text(),
              FromUtf8(GroupFingerprint(bobFingerprint)));
    EXPECT_FALSE(Child<QCheckBox>(dialog, "cbVerified")->isChecked());
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnAcceptIdentity")->isHidden());
    Child<QPushButton>(dialog, "btnOK")->click();
  });
  ASSERT_EQ(ShowMemberSettingsDialog(*member, Keys, own, nullptr), kIdOk);
  EXPECT_EQ(member->Node().GetFingerprint(), bobFingerprint);
  EXPECT_FALSE(member->Node().GetVerified());
  // Storing the accepted identity also clears the pending offer.
  EXPECT_EQ(member->OfferedIdentity(), "");
  EXPECT_EQ(SavedMember(host, "bob").fingerprint, bobFingerprint);

  // With the pin now matching bob, the next link goes through.
  host.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&host, &bob}, [&] { return member->Online(); }));

  // Compared at last: the mark is stored.
  WhenModal([&](TfrmMember& dialog) {
    // No offer is pending any more, so its label is hidden.
    EXPECT_TRUE(Child<QLabel>(dialog, "lblOffered")->isHidden());
    Child<QCheckBox>(dialog, "cbVerified")->setChecked(true);
    Child<QPushButton>(dialog, "btnOK")->click();
  });
  ASSERT_EQ(ShowMemberSettingsDialog(*member, Keys, own, nullptr), kIdOk);
  EXPECT_TRUE(member->Node().GetVerified());
  EXPECT_TRUE(SavedMember(host, "bob").verified);
}

TEST_F(TMemberDialogTest, APlainLinkAcceptedUnpinsAndANewerOfferIsNotAcceptedUnseen) {
  const THCMemberPtr member = host.AddMember("bob", "10.0.0.2", 8100, "the key");
  // Pinned to seed 4, while the dialog shows seed 5 as alice's own.
  member->Node().SetFingerprint(Fingerprint(4));
  const TOwnIdentity own{Fingerprint(5), ""};
  ASSERT_TRUE(member->OfferIdentity(""));  // a plain link was refused
  // Offering an empty identity records the plain-link marker.
  ASSERT_EQ(member->OfferedIdentity(), kPlainIdentity);

  // Another identity arrives while the dialog shows the plain one.
  WhenModal([&](TfrmMember& dialog) {
    EXPECT_EQ(Child<QLabel>(dialog, "lblOffered")->text(), "frmMember/MSG_OFFEREDPLAIN");
    Child<QPushButton>(dialog, "btnAcceptIdentity")->click();
    // Accepting a plain link shows no known pin, and the compared mark cannot be set.
    EXPECT_EQ(Child<QLabel>(dialog, "lblPinned")->text(), "frmMember/MSG_NOTKNOWN");
    EXPECT_FALSE(Child<QCheckBox>(dialog, "cbVerified")->isEnabled());
    // A newer offer arrives after the accept; OK must apply only the plain offer that was shown.
    ASSERT_TRUE(member->OfferIdentity(Fingerprint(6)));
    Child<QPushButton>(dialog, "btnOK")->click();
  });
  ASSERT_EQ(ShowMemberSettingsDialog(*member, Keys, own, nullptr), kIdOk);
  // The pin stays at seed 4, and the newer offer stays pending for the person to see.
  EXPECT_EQ(member->Node().GetFingerprint(), Fingerprint(4));
  EXPECT_EQ(member->OfferedIdentity(), Fingerprint(6));

  // With the plain offer back on show, accept and OK unpin the member and clear the offer while
  // the key is kept.
  ASSERT_TRUE(member->OfferIdentity(""));
  WhenModal([&](TfrmMember& dialog) {
    Child<QPushButton>(dialog, "btnAcceptIdentity")->click();
    Child<QPushButton>(dialog, "btnOK")->click();
  });
  ASSERT_EQ(ShowMemberSettingsDialog(*member, Keys, own, nullptr), kIdOk);
  EXPECT_EQ(member->Node().GetFingerprint(), "");
  EXPECT_EQ(member->OfferedIdentity(), "");
  EXPECT_EQ(member->Node().GetAuth(), "the key");
}

struct TLoginTest : ::testing::Test {
  TLoginTest() {
    QtTestApp();
    // Fixed texts for a few frmLogin keys, with placeholders for the numbers and address; any
    // other key reads as section/key.
    env.text = [](const std::string& section, const std::string& key) -> std::string {
      if (section == "frmLogin" && key == "403") return "Wrong ID or password.";
      if (section == "frmLogin" && key == "500") return "";
      if (section == "frmLogin" && key == "HTTP_STATUS") return "HTTP %d";
      if (section == "frmLogin" && key == "REFUSED") return "Refused, code %d.";
      if (section == "frmLogin" && key == "NOT_REACHED") return "Not reached: %s";
      return section + "/" + key;
    };
    // Logs each attempt as name:pass and returns whatever reply the test set last.
    env.login = [this](const std::string& name, const std::string& pass) {
      logins.push_back(name + ":" + pass);
      return reply;
    };
    // Logs each tick value the dialog stores.
    env.storeEnabled = [this](bool enabled) { stored.push_back(enabled); };
  }

  TLoginDialogEnv env;
  TServiceLoginReply reply;
  std::vector<std::string> logins;
  std::vector<bool> stored;
  TFakeMessageBox boxes;
  ScopedMessageBoxPort boxPort{&boxes};
};

TEST_F(TLoginTest, ABlankIdIsRefusedAndWithoutTheServiceNothingIsSentButTheTickIsStored) {
  // An ID of blanks with a password.
  TfrmLogin dialog(env, "   ", "pw", nullptr);
  dialog.show();
  // The service tick starts checked.
  EXPECT_TRUE(Child<QCheckBox>(dialog, "cbUseService")->isChecked());
  // A blank ID is refused before anything is sent or stored.
  EXPECT_FALSE(dialog.TryOk());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "frmLogin/SPECIFY_ID");
  EXPECT_EQ(boxes.shown[0].caption, "frmLogin/MSG_EXCLAMATION");
  EXPECT_EQ(boxes.shown[0].type, kMbOk | kMbIconWarning);
  EXPECT_TRUE(stored.empty());

  Child<QLineEdit>(dialog, "leName")->setText("alice");
  Child<QCheckBox>(dialog, "cbUseService")->setChecked(false);
  // With the tick off, OK sends no login and stores the tick as false.
  EXPECT_TRUE(dialog.TryOk());
  EXPECT_TRUE(logins.empty());
  EXPECT_EQ(stored, (std::vector<bool>{false}));
  const TLoginResult result = dialog.Result();
  EXPECT_EQ(result.result, kIdOk);
  EXPECT_EQ(result.name, "alice");
  EXPECT_EQ(result.pass, "pw");
  EXPECT_FALSE(result.enabled);
}

TEST_F(TLoginTest, ARefusedLoginSaysWhyAndKeepsTheDialog) {
  TfrmLogin dialog(env, "alice", "wrong", nullptr);
  dialog.show();
  const struct {
    // Each row pairs a reply with the exact box text it must produce.
    TServiceLoginReply reply;
    std::string message;
  } cases[] = {
      {{false, 403, 200, "", ""}, "Wrong ID or password."},
      // No reply came: the service could not be reached, whatever the code.
      {{false, 300, 0, "InternetOpenUrl error", ""}, "frmLogin/300"},
      // ... and where the program knows the address it asked, the text names it.
      {{false, 300, 0, "InternetOpenUrl error", "http://h.example:1/tarnix/"},
       "Not reached: http://h.example:1/tarnix/"},
      // Another server's page: its HTTP status, not the number its body starts with.
      {{false, 403, 404, "", ""}, "HTTP 404"},
      // A code without a text of its own, and the service's own 300.
      {{false, 500, 200, "", ""}, "Refused, code 500."},
      {{false, 300, 200, "", ""}, "Refused, code 300."},
  };
  // The same dialog serves every case; each refusal keeps it open.
  for (const auto& c : cases) {
    boxes.shown.clear();
    reply = c.reply;
    EXPECT_FALSE(dialog.TryOk()) << c.message;
    ASSERT_EQ(boxes.shown.size(), 1u) << c.message;
    EXPECT_EQ(boxes.shown[0].text, c.message);
    EXPECT_EQ(boxes.shown[0].caption, "frmLogin/MSG_ERROR");
    EXPECT_EQ(boxes.shown[0].type, kMbOk | kMbIconError);
  }
  EXPECT_TRUE(dialog.isVisible());
  // After refusals only, the result is still cancel.
  EXPECT_EQ(dialog.Result().result, kIdCancel);

  reply = {true, 200, 200, "", ""};
  Child<QLineEdit>(dialog, "lePass")->setText("right");
  EXPECT_TRUE(dialog.TryOk());
  // Each refused try sent alice:wrong, then the last try sent alice:right.
  std::vector<std::string> expected(std::size(cases), "alice:wrong");
  expected.push_back("alice:right");
  EXPECT_EQ(logins, expected);
  // The tick is stored as true on every try with the service, refused ones included.
  EXPECT_EQ(stored, std::vector<bool>(expected.size(), true));
  EXPECT_TRUE(dialog.Result().enabled);
  EXPECT_EQ(Child<QLineEdit>(dialog, "lePass")->echoMode(), QLineEdit::Password);
  // The ID field takes at most 32 characters, the same limit as a member ID.
  EXPECT_EQ(Child<QLineEdit>(dialog, "leName")->maxLength(), 32);
}

#ifdef TARNIX_SERVICE_PROGRAM
// The real client as the program holds it.
class TClientPort final : public IConnectionService {
 public:
  // Holds a reference, so the client must outlive this port.
  explicit TClientPort(TConnectionService& client) : client_(client) {}
  bool Login(const std::string& name, const std::string& pass, bool hashPassword,
             int port) override {
    // Only Login reaches the real client; the other calls do nothing.
    return client_.Login(name, pass, hashPassword, port);
  }
  void MarkLoggedIn() override {}
  void GetMemberAddresses() override {}
  void Logout() override {}
  // Gives callers such as LastLoginReply the wrapped client.
  TConnectionService* Client() override { return &client_; }

 private:
  TConnectionService& client_;
};

// Through the real client and a real tarnix-service: a wrong password, a URL
// the service has no page at (it answers HTTP 404 with "404", which is not
// "unknown ID") and no server at all each get a message of their own.
TEST_F(TLoginTest, ARefusalFromTheRealServiceSaysWhatHappened) {
  TServiceProcess service(TARNIX_SERVICE_PROGRAM);
  // A port above zero means the service started; its output is printed on failure.
  ASSERT_GT(service.Port(), 0) << service.Output();
  // Confirms that the service accepts alice with the right password before the dialog is tried.
  ASSERT_EQ(
      HttpGet(service.BaseUrl() + "serv.php?job=login&name=alice&pass=right&port=0&ver=13", "test"),
      "200\r\n");
  // Appends " %d" to these keys so the code shows in the box, e.g. "frmLogin/HTTP_STATUS 404".
  env.text = [](const std::string& section, const std::string& key) -> std::string {
    if (key == "HTTP_STATUS" || key == "REFUSED") return section + "/" + key + " %d";
    return section + "/" + key;
  };
  const struct {
    std::string url;
    std::string message;
  } cases[] = {
      {service.BaseUrl() + "serv.php", "frmLogin/403"},
      {service.BaseUrl() + "elsewhere.php", "frmLogin/HTTP_STATUS 404"},
      {"http://127.0.0.1:" + std::to_string(FreePort()) + "/tarnix/serv.php", "frmLogin/300"},
  };
  // Each case builds its own host and client for its URL; the last URL is a free port with nothing
  // listening.
  for (const auto& c : cases) {
    TCoreTestHost host("alice");
    TConnectionServiceSettings settings;
    settings.serviceUrl = c.url;
    TConnectionService client(*host.members, settings);
    TClientPort port(client);
    env.login = [&port](const std::string& name, const std::string& pass) {
      // Turns the real client's outcome into the reply the dialog reads.
      return LastLoginReply(port, port.Login(name, pass, false, 0));
    };
    boxes.shown.clear();
    TfrmLogin dialog(env, "alice", "wrong", nullptr);
    EXPECT_FALSE(dialog.TryOk()) << c.url;
    ASSERT_EQ(boxes.shown.size(), 1u) << c.url;
    EXPECT_EQ(boxes.shown[0].text, c.message) << c.url;
  }

  // Five wrong passwords in a row, and the service makes the person wait: the
  // dialog says so instead of "wrong password", also for the right one.
  TCoreTestHost host("alice");
  TConnectionServiceSettings settings;
  settings.serviceUrl = service.BaseUrl() + "serv.php";
  TConnectionService client(*host.members, settings);
  TClientPort port(client);
  env.login = [&port](const std::string& name, const std::string& pass) {
    return LastLoginReply(port, port.Login(name, pass, false, 0));
  };
  TfrmLogin dialog(env, "alice", "wrong", nullptr);
  // With the wrong try in the first case against the same service, these make five in a row.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(dialog.TryOk()) << i;
  boxes.shown.clear();
  Child<QLineEdit>(dialog, "lePass")->setText("right");
  EXPECT_FALSE(dialog.TryOk());
  ASSERT_EQ(boxes.shown.size(), 1u);
  // The right password is still refused, with the waiting message.
  EXPECT_EQ(boxes.shown[0].text, "frmLogin/429");
}
#endif

}  // namespace
}  // namespace tarnix::test
