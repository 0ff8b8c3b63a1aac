/*
 * Adapts the program's messenger add-in to the host's IMessengerAddin and gathers the ports the
 * add-in uses over a running host. The plugged factory asks the given function for the add-in at
 * each use, so every wrapper sees the add-in of that moment. A null add-in makes every call report
 * no messenger. The port lambdas hold the host by reference and look its members up when called,
 * so they must not outlive the host.
 */
#include "app/startup/MessengerSubsystem.h"

#include <unistd.h>

#include <memory>
#include <utility>

#include "app/startup/MessageBox.h"

namespace tarnix {
namespace {

class TProgramMessengerAddin final : public IMessengerAddin {
 public:
  explicit TProgramMessengerAddin(THCMessengerAddin* addin) : addin_(addin) {}
  // With a null add-in, Available is false, Register does nothing and OpenSession returns false.
  bool Available() override { return addin_ != nullptr && addin_->MessengerAvailable(); }
  void Register() override {
    if (addin_ != nullptr) addin_->RegisterWithMessenger();
  }
  bool OpenSession(const std::string& mySessionName, const std::string& partnerSessionName,
                   bool inviter) override {
    return addin_ != nullptr &&
           addin_->OpenSessionWithPartner(mySessionName, partnerSessionName, inviter);
  }

 private:
  THCMessengerAddin* const addin_;
};

}  // namespace

void PlugMessenger(THostWorld& world, std::function<THCMessengerAddin*()> addin) {
  world.messenger = [addin = std::move(addin)]() -> std::unique_ptr<IMessengerAddin> {
    return std::make_unique<TProgramMessengerAddin>(addin ? addin() : nullptr);
  };
}

TMessengerAddinPorts MessengerAddinPorts(THost& host) {
  TMessengerAddinPorts ports;
  ports.text = [&host](const std::string& section, const std::string& key) {
    return host.Text(section, key);
  };
  ports.messageBox = [](const std::string& text, const std::string& caption, unsigned type) {
    return ShowMessageBox(text, caption, type);
  };
  // Null both when no connection service exists and when its client cannot be made, since Client
  // returns null on failure.
  ports.connectionService = [&host]() -> TConnectionService* {
    return host.connectionService ? host.connectionService->Client() : nullptr;
  };
  ports.members = [&host]() -> THCMemberList* { return host.members ? &*host.members : nullptr; };
  ports.services = [&host] { return &host.services; };
  ports.repaint = [&host] {
    if (host.ui.mainWindow != nullptr) host.ui.mainWindow->RefreshMemberList();
  };
  // Argument 0 keeps only its file name: "/opt/x/tarnix-bin" gives programFolder/"tarnix-bin".
  // With no arguments the name falls back to "tarnix".
  ports.programFile =
      host.arguments.empty()
          ? host.programFolder / "tarnix"
          : host.programFolder / std::filesystem::path(host.arguments[0]).filename();
  ports.processId = getpid();
  return ports;
}

}  // namespace tarnix
