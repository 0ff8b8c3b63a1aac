#pragma once
// The plugin's record of a task (TTranserTaskInfo) filled from the task, one
// way for every place that hands it out. Name, initial information and
// stream are left null: where they point depends on the caller.
#include "sdk/HCRecords.h"

namespace tarnix {

struct TTranserTask;

void FillTaskRecord(const TTranserTask& task, TTranserTaskInfo& info);

}  // namespace tarnix
