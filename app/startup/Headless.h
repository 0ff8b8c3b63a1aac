#pragma once
// The ports of a headless run (tarnix --headless): no window is shown and no
// one is asked. A message box is logged and answered as a refusal (OK for a
// plain notice, otherwise Cancel or No); an unknown peer is logged and
// refused; the main window port is the real one with every request to show
// it dropped, so the member list and the connect timer still work.
#include <functional>
#include <string>

#include "app/startup/UiPorts.h"

namespace tarnix {

class THeadlessMessageBox final : public IMessageBoxPort {
 public:
  int ShowMessageBox(const std::string& text, const std::string& caption, unsigned type) override;
};

class THeadlessNewPeerPrompt final : public INewPeerPromptPort {
 public:
  TNewPeerPromptShown ShowNewPeerPrompt(const std::string& userName,
                                        std::function<void(bool accept)> answer) override;
};

class THeadlessWindow final : public IMainWindowPort {
 public:
  explicit THeadlessWindow(IMainWindowPort& window) : window_(window) {}

  void SetStatusText(const std::string& text) override { window_.SetStatusText(text); }
  void SetEchoText(const std::string& text) override { window_.SetEchoText(text); }
  bool IsStartingPanelVisible() const override { return false; }
  void ShowStartingPanel() override {}
  void HideStartingPanel() override { window_.HideStartingPanel(); }
  void ShowWindow() override {}
  void HideWindow() override { window_.HideWindow(); }
  void SetGeometry(const TWindowGeometry& geometry) override { window_.SetGeometry(geometry); }
  TWindowGeometry Geometry() const override { return window_.Geometry(); }
  TScreenLayout ScreenLayout() const override { return window_.ScreenLayout(); }
  void SetTaskButton(bool) override {}
  void InitializeForm() override { window_.InitializeForm(); }
  void ShowMemberPanel() override { window_.ShowMemberPanel(); }
  void ClearMemberSelection() override { window_.ClearMemberSelection(); }
  void FitToolBar() override { window_.FitToolBar(); }
  TMemberListEvents MemberEventHandlers() override { return window_.MemberEventHandlers(); }
  void EnableConnectTimer(bool enabled) override { window_.EnableConnectTimer(enabled); }
  void HideTrayIcon() override { window_.HideTrayIcon(); }
  void TerminateApplication() override { window_.TerminateApplication(); }
  void RefreshMemberList() override { window_.RefreshMemberList(); }
  void RepaintMemberTree() override { window_.RepaintMemberTree(); }
  void RefreshOwnState() override { window_.RefreshOwnState(); }

 private:
  IMainWindowPort& window_;
};

}  // namespace tarnix
