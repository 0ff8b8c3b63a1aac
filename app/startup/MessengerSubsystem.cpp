#include "app/startup/MessengerSubsystem.h"

#include <unistd.h>

#include <memory>
#include <utility>

#include "app/startup/CoreSubsystems.h"
#include "app/startup/MessageBox.h"
#include "app/startup/NetSubsystems.h"
#include "app/startup/ProgramContext.h"

namespace tarnix {
namespace {

class TProgramMessengerAddin final : public IMessengerAddin {
 public:
  explicit TProgramMessengerAddin(THCMessengerAddin* addin) : addin_(addin) {}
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

TSubsystemFactories WithMessengerAddin(TSubsystemFactories factories,
                                       std::function<THCMessengerAddin*()> addin) {
  factories.messengerAddin = [addin](TProgramContext&) -> std::unique_ptr<IMessengerAddin> {
    return std::make_unique<TProgramMessengerAddin>(addin ? addin() : nullptr);
  };
  return factories;
}

TMessengerAddinPorts MessengerAddinPorts(TProgramContext& ctx) {
  TMessengerAddinPorts ports;
  ports.text = [&ctx](const std::string& section, const std::string& key) {
    return ctx.Text(section, key);
  };
  ports.messageBox = [](const std::string& text, const std::string& caption, unsigned type) {
    return ShowMessageBox(text, caption, type);
  };
  ports.connectionService = [&ctx] { return NetConnectionService(ctx); };
  ports.members = [&ctx] { return CoreMembers(ctx); };
  ports.services = [&ctx] { return ctx.services.get(); };
  ports.repaint = [&ctx] {
    if (ctx.ui.mainWindow != nullptr) ctx.ui.mainWindow->RefreshMemberList();
  };
  ports.programFile = ctx.arguments.empty()
                          ? ctx.programFolder / "tarnix"
                          : ctx.programFolder / std::filesystem::path(ctx.arguments[0]).filename();
  ports.processId = getpid();
  return ports;
}

}  // namespace tarnix
