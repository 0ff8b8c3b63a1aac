/*
 * Copies a TAlert into the SDK's AlertRecord and passes the record's address to the "ui/alert" bus
 * service, returning the service call's answer.
 */
#include "core/bus/Alert.h"

#include "core/bus/ServiceManager.h"
#include "sdk/HCBusNames.h"
#include "sdk/HCRecords.h"

namespace tarnix {

std::intptr_t RaiseAlert(THCServiceManager& services, const TAlert& alert) {
  AlertRecord record{};
  record.Kind = alert.kind;
  record.Reserved = -1;
  record.DisplayTime = alert.displayTime;
  // Title and Text borrow alert's own strings, so the record is valid only while alert is alive
  // and unchanged.
  record.Title = alert.title.c_str();
  record.Text = alert.text.c_str();
  record.OwnerWindow = reinterpret_cast<std::intptr_t>(alert.owner);
  record.Option1 = alert.option1;
  record.Option2 = alert.option2;
  record.Option3 = alert.option3;
  const BusHandle handle = services.GetService(kBusAlert);
  return services.CallService(handle, reinterpret_cast<std::intptr_t>(&record), 0);
}

}  // namespace tarnix
