#pragma once
// The routing of plugin tasks, the plugin layer's side of the member core's
// task-route hook: every task notification of a connection whose task is not
// named "internal" goes to the bus service "transer/tasknotify/" + task name,
// with a TTaskNotifyData record (the member's THCPMember view and a
// TTranserTaskInfo copy of the task). The stream in the record is the
// plugin's own IHCStream when the task's stream is one of the THCStream
// adapters, otherwise a THCPStream lent for the call; at the task's removal
// the adapter is freed and the plugin's stream released. Runs on the
// connection thread, under the connection's Lock and its task list's lock.
//
// Results: a task of a member that is not online is aborted; a new task that
// no service takes is denied with 400; a service's -1 denies with 400, any
// other failure sets 301 and denies (new task) or aborts it; an error of the
// routing itself sets 312.
#include <memory>
#include <string>

#include "core/CorePorts.h"
#include "core/members/Member.h"
#include "plugin/api/THCHandlerContext.h"
#include "sdk/HCRecords.h"

class IHCPMember;
class IHCStream;

namespace tarnix {

struct TTranserTask;
class TStream;

THCTaskRouteHooks MakePluginTaskRouteHooks(std::shared_ptr<const THCHandlerContext> context);

void RouteMemberTask(const std::shared_ptr<const THCHandlerContext>& context,
                     const TTranserThreadPtr& thread, int code, TTranserTask& task);

// The member's plugin view, or null when it is no longer in the list.
std::shared_ptr<IHCPMember> TaskMemberView(const std::shared_ptr<const THCHandlerContext>& context,
                                           THCMember& member);
// The plugin's own stream when stream is one of the THCStream adapters,
// otherwise a THCPStream lent until the last reference goes.
std::shared_ptr<IHCStream> TaskStreamView(TStream* stream);

// The plugin's copy of a task. The record points into task and into
// initialInfo (a NUL-terminated copy of the initial information, made when
// the bytes lack the terminator), so both must outlive the record. The Stream
// field is left null.
void FillTaskInfo(const TTranserTask& task, TTranserTaskInfo& info, std::string& initialInfo);

}  // namespace tarnix
