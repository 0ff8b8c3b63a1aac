/*
 * Copies a task's identity, progress, state and tag into the plugin's record, resetting the record
 * first so any field not set here reads zero.
 */
#include "plugin/api/TaskRecord.h"

#include "transport/tasks/TranserTask.h"

namespace tarnix {

void FillTaskRecord(const TTranserTask& task, TTranserTaskInfo& info) {
  info = TTranserTaskInfo{};
  info.TaskUID = task.UID;
  info.TaskName = nullptr;
  info.InitialInfo = nullptr;
  info.Size = task.Size;
  info.Position = task.Position;
  info.State = task.State;
  info.Stream = nullptr;
  info.Direction = task.Direction;
  info.BufferType = task.BufferType;
  info.PacketType = task.PacketType;
  info.LastTick = task.RefTick;
  // ElapsedTime and Speed are cast to the record's 32-bit fields.
  info.ElapsedTime = static_cast<uint32_t>(task.ElapsedTime);
  info.Speed = static_cast<uint32_t>(task.Speed);
  info.Reserved1 = 0;
  info.Result = task.Result;
  info.Tag = task.Tag;
}

}  // namespace tarnix
