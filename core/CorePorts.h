#pragma once
// What the member core needs of the layers above it, handed down at start-up:
// language texts, message boxes, alerts, the picture check, the main window's member
// tree, and the hook through which the plugin layer routes tasks to plugins. Every entry may be
// left empty; the core then does without (no text, no box, no repaint) and uses its own bitmap
// check. All of them are called on the main thread, except the task-route hook, which runs on
// connection threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/bus/Alert.h"

namespace tarnix {

class TTranserThread;
struct TTranserTask;

// An unknown peer waiting for the user's answer (the new-member prompt). The
// link is weak: a peer that leaves meanwhile is simply gone when answered.
struct TNewPeerRequest {
  std::weak_ptr<TTranserThread> link;
  std::string key;
  std::string name;
};

struct THCCorePorts {
  // The language text of section and key ("" when there is none).
  std::function<std::string(const std::string& section, const std::string& key)> text;
  // A modal message box owned by the active window; returns the button code.
  std::function<int(const std::string& text, const std::string& caption, unsigned type)> messageBox;
  // The new-member prompt: shows itself for the request (replacing any request
  // still pending) and answers later through THCTranserManager::AcceptNewPeer.
  std::function<void(const TNewPeerRequest& request)> newPeer;
  // True when data is a picture the program can read as a bitmap. Empty:
  // IsPlausibleBitmap (core/manager/BuddyIcon.h) decides.
  std::function<bool(std::span<const uint8_t> data)> isReadableBitmap;
  // The main window rebuilds its member tree / repaints it.
  std::function<void()> refreshMemberList;
  std::function<void()> repaintMemberTree;
  // An exception ended a connection loop (the main window's handler of
  // unhandled exceptions); posted to the main thread.
  std::function<void(const std::string& className, const std::string& message)>
      applicationException;
  // An alert window ("ui/alert"); the provider's answer.
  std::function<std::intptr_t(const TAlert& alert)> alert;
  // A member's link was refused because its identity is not the pinned one:
  // newFingerprint is what the link presented, empty for a plain link. Told
  // once per member and identity; the member's dialog offers to accept it.
  std::function<void(int32_t userId, const std::string& name, const std::string& newFingerprint)>
      identityChanged;
  // The main window, as the owner of alerts.
  std::intptr_t mainWindow = 0;
};

// Set by the plugin layer: the routing of a connection's task notifications
// to the plugins (every task but "internal" ones). Called on connection
// threads, under the connection's Lock and its task list's lock. Without it
// a new task is denied with kTaskResultNoService, as no plugin takes it.
struct THCTaskRouteHooks {
  std::function<void(const std::shared_ptr<TTranserThread>& thread, int code, TTranserTask& task)>
      route;
};

}  // namespace tarnix
