// The alert provider: a plugin on the SDK (and Qt) that registers "ui/alert"
// and shows each AlertRecord on the desktop, through the freedesktop
// notification service when the session has one, else in a popup of its own.
// The record's texts come from peers (a member's display name), so they are
// shown as plain text only; null texts show as empty.
// In a headless run (TARNIX_HEADLESS set by the program) alerts go to the log.
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "plugins/alert/AlertPopup.h"
#include "plugins/alert/DesktopNotifications.h"
#include "sdk/HCRecords.h"
#include "sdk/THCPluginSkeleton.h"

namespace tarnix::alert {
namespace {

QString TextOf(const char* text) {
  return text != nullptr ? QString::fromUtf8(text) : QString();
}

class TAlertPlugin final : public THCPluginSkeleton {
 public:
  TAlertPlugin() {
    SetInfo(HCPI_NAME, "alert");
    SetInfo(HCPI_CAPTION, "Desktop alerts");
    SetInfo(HCPI_DESCRIPTION, "Shows alerts as desktop notifications or in a popup.");
    SetInfo(HCPI_AUTHOR, "Tarnix");
    SetInfo(HCPI_VERSION, "1.0");
  }

  void OnInitialize() override {
    notifications_ = std::make_unique<TDesktopNotifications>(QStringLiteral("tarnix-alert"));
    service_ = static_cast<uint32_t>(Handler()->CreateService("ui/alert", &AlertProc));
    if (service_ == 0) throw std::runtime_error("cannot register ui/alert");
  }

  void OnTerminate() override {
    Handler()->DeleteService(service_);
    service_ = 0;
    CloseAllPopups();
    notifications_.reset();
  }

 private:
  static intptr_t HCCALL AlertProc(intptr_t wParam, intptr_t) {
    try {
      auto* plugin = dynamic_cast<TAlertPlugin*>(CurrentSkeleton());
      const auto* record = reinterpret_cast<const AlertRecord*>(wParam);
      if (plugin == nullptr || record == nullptr) return HCPE_INVALID_ARG;
      TAlert alert;
      alert.kind = record->Kind;
      alert.displayTime = record->DisplayTime;
      alert.title = TextOf(record->Title);
      alert.text = TextOf(record->Text);
      // A headless run has no desktop to show it on: the log takes it.
      if (std::getenv("TARNIX_HEADLESS") != nullptr) {
        if (plugin->Handler() != nullptr && plugin->DebugService() != 0) {
          const std::string line =
              "Alert: " + alert.title.toStdString() + ": " + alert.text.toStdString();
          plugin->Handler()->CallService(plugin->DebugService(), 0,
                                         reinterpret_cast<intptr_t>(line.c_str()));
        }
        return HCPE_ALLRIGHT;
      }
      if (plugin->notifications_ && plugin->notifications_->Show(alert)) return HCPE_ALLRIGHT;
      return ShowPopup(alert) != nullptr ? HCPE_ALLRIGHT : HCPE_FAILED;
    } catch (...) {
      return HCPE_INTERNAL_ERROR;
    }
  }

  std::unique_ptr<TDesktopNotifications> notifications_;
  uint32_t service_ = 0;
};

}  // namespace
}  // namespace tarnix::alert

TARNIX_PLUGIN(tarnix::alert::TAlertPlugin)
