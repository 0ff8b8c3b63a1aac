#include "plugin/api/PluginTaskRouter.h"

#include <memory>

#include "core/bus/BusResults.h"
#include "core/bus/ExceptionText.h"
#include "core/bus/ServiceManager.h"
#include "core/manager/TaskResults.h"
#include "core/members/MemberList.h"
#include "plugin/api/THCPMember.h"
#include "plugin/api/THCPStream.h"
#include "plugin/api/THCStream.h"
#include "plugin/api/TaskRecord.h"
#include "sdk/HCBusNames.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// The interface as a shared reference whose deleter gives the reference back.
template <class T>
std::shared_ptr<T> Shared(HCPtr<T> object) {
  T* const raw = object.Detach();
  if (raw == nullptr) return nullptr;
  return std::shared_ptr<T>(raw, [](T* p) { p->Release(); });
}

}  // namespace

std::shared_ptr<IHCPMember> TaskMemberView(const std::shared_ptr<const THCHandlerContext>& context,
                                           THCMember& member) {
  if (context->members == nullptr) return nullptr;
  THCMemberPtr shared = context->members->FindByUserID(member.UserID());
  if (shared.get() != &member) return nullptr;
  return Shared(THCPMember::Create(context, shared));
}

std::shared_ptr<IHCStream> TaskStreamView(TStream* stream) {
  if (IHCStream* own = THCStreamAdapters::PluginStreamOf(stream)) {
    // The adapter keeps the plugin's stream until the task's removal, and
    // the removal runs on this same thread after the call.
    return Shared(HCPtr<IHCStream>::Share(own));
  }
  return LendHostStream(stream);
}

void FillTaskInfo(const TTranserTask& task, TTranserTaskInfo& info, std::string& initialInfo) {
  FillTaskRecord(task, info);
  info.TaskName = task.Name.c_str();
  if (task.InitialInfo.empty()) {
    info.InitialInfo = nullptr;
  } else if (task.InitialInfo.back() == 0) {
    info.InitialInfo = reinterpret_cast<const char*>(task.InitialInfo.data());
  } else {
    // A peer's information without its terminator: give the plugin a copy
    // that has one, so it never reads past the bytes.
    initialInfo.assign(task.InitialInfo.begin(), task.InitialInfo.end());
    info.InitialInfo = initialInfo.c_str();
  }
}

void RouteMemberTask(const std::shared_ptr<const THCHandlerContext>& context,
                     const TTranserThreadPtr& thread, int code, TTranserTask& task) {
  // A plugin stream's adapter is freed with its task whatever happens below,
  // after the plugin's own view of the stream has been taken for the call.
  std::shared_ptr<IHCStream> streamView;
  struct ReleaseAdapter {
    TStream* stream;
    bool armed;
    ~ReleaseAdapter() {
      if (!armed) return;
      try {
        THCStreamAdapters::Release(stream);
      } catch (...) {
        // On error the adapter is just forgotten.
      }
    }
  } releaseAdapter{nullptr, false};
  // The record is read and written under the task list's lock: this runs with
  // the lock free, and a task operation from another thread (a window's
  // Cancel, say) may be changing the record meanwhile.
  TTranserTaskList& tasks = thread->Tasks();
  TStream* stream = nullptr;
  {
    TTranserTaskList::TLock lock(tasks);
    stream = task.Stream;
  }
  releaseAdapter = {stream, code == tkFreed && stream != nullptr};
  const auto state = [&tasks, &task] {
    TTranserTaskList::TLock lock(tasks);
    return task.State;
  };

  // Only members online have plugin tasks.
  const THCMemberPtr member =
      context->members != nullptr ? context->members->FindByThread(thread.get()) : nullptr;
  if (!member || !member->Online()) {
    // A finished task has nothing left to abort.
    if (state() != tsFinished) thread->AbortTask(task.UID);
    return;
  }
  // The plugin service for the task, by its name.
  const BusHandle service = context->services != nullptr
                                ? context->services->GetService(kBusTaskNotifyPrefix + task.Name)
                                : kNoBusHandle;
  if (service == kNoBusHandle) {
    if (code == tkArrived) thread->DenyTask(kTaskResultNoService, task.UID);
    return;
  }
  try {
    // The plugin gets its record and the views for the call.
    TTranserTaskInfo info;
    std::string initialInfo;
    std::intptr_t result = HCPE_INTERNAL_ERROR;
    uint32_t tagBefore = 0;
    try {
      {
        TTranserTaskList::TLock lock(tasks);
        FillTaskInfo(task, info, initialInfo);
      }
      tagBefore = info.Tag;
      // At tkFreed the stream's adapter is on its way out: the plugin sees none.
      if (stream != nullptr && code != tkFreed) streamView = TaskStreamView(stream);
      info.Stream = streamView.get();
      const std::shared_ptr<IHCPMember> memberView = TaskMemberView(context, *member);
      TTaskNotifyData notify{memberView.get(), &info};
      result =
          context->services->CallService(service, code, reinterpret_cast<std::intptr_t>(&notify));
    } catch (...) {
      // A plugin that throws counts as a failed call.
      const ExceptionText e = DescribeCurrentException();
      WriteLog("OnMemberTaskNotify Exception: " + task.Name + ", " + e.className + " - " +
               e.message);
      result = HCPE_INTERNAL_ERROR;
    }
    // A failed call ends the task, as the header says.
    if (result != HCPE_ALLRIGHT) {
      WriteLog(std::string("OnMemberTaskNotify Error: ") + HCPECodeName(result) + " - " +
               task.Name);
      if (result == HCPE_NOTIMPLEMENT_ERROR) {
        thread->DenyTask(kTaskResultNoService, task.UID);
      } else {
        uint8_t now = tsNew;
        {
          TTranserTaskList::TLock lock(tasks);
          task.Result = kTaskResultPluginFailed;
          now = task.State;
        }
        if (now == tsNew) {
          thread->DenyTask(kTaskResultPluginFailed, task.UID);
        } else if (now != tsFinished) {
          thread->AbortTask(task.UID);
        }
      }
    }
    // Only a tag the plugin changed in the record is copied back, so a tag
    // given to AcceptTask during the call is not overwritten by the old one.
    if (info.Tag != tagBefore) {
      TTranserTaskList::TLock lock(tasks);
      task.Tag = info.Tag;
    }
    streamView.reset();
  } catch (...) {
    // The routing itself failed.
    TTranserTaskList::TLock lock(tasks);
    task.Result = kTaskResultRouteError;
  }
}

THCTaskRouteHooks MakePluginTaskRouteHooks(std::shared_ptr<const THCHandlerContext> context) {
  THCTaskRouteHooks hooks;
  hooks.route = [context](const TTranserThreadPtr& thread, int code, TTranserTask& task) {
    RouteMemberTask(context, thread, code, task);
  };
  return hooks;
}

}  // namespace tarnix
