/* HCBusNames.h: the names of the bus services and events that both the host
 * and the plugins use, spelled once. Compiles as C and as C++. */
#ifndef TARNIX_SDK_HCBUSNAMES_H
#define TARNIX_SDK_HCBUSNAMES_H

/* Services the host or a plugin provides. */
#define HC_BUS_DEBUG "debug"    /* lParam: NUL-terminated log line */
#define HC_BUS_ALERT "ui/alert" /* wParam: AlertRecord* */
#define HC_BUS_LANGUAGE_READ "ui/language/readvalue"
#define HC_BUS_MAKE_SESSION "messenger/MakeSession" /* wParam: the member's UserID */
/* A plugin's task service: this prefix + the task's name; wParam the
 * notification code, lParam a TTaskNotifyData*. */
#define HC_BUS_TASK_NOTIFY_PREFIX "transer/tasknotify/"

/* Events the host fires. */
#define HC_BUS_SYSTEM_LOADED "system/loaded"
#define HC_BUS_SYSTEM_FINALIZE "system/finalize"
#define HC_BUS_MEMBER_STATECHANGE "member/statechange"
#define HC_BUS_MEMBER_TRANSERNOTIFY "member/transernotify" /* wParam UserID, lParam the code */

#ifdef __cplusplus
namespace tarnix {
inline constexpr const char* kBusDebug = HC_BUS_DEBUG;
inline constexpr const char* kBusAlert = HC_BUS_ALERT;
inline constexpr const char* kBusLanguageRead = HC_BUS_LANGUAGE_READ;
inline constexpr const char* kBusMakeSession = HC_BUS_MAKE_SESSION;
inline constexpr const char* kBusTaskNotifyPrefix = HC_BUS_TASK_NOTIFY_PREFIX;
inline constexpr const char* kBusSystemLoaded = HC_BUS_SYSTEM_LOADED;
inline constexpr const char* kBusSystemFinalize = HC_BUS_SYSTEM_FINALIZE;
inline constexpr const char* kBusMemberStateChange = HC_BUS_MEMBER_STATECHANGE;
inline constexpr const char* kBusMemberTranserNotify = HC_BUS_MEMBER_TRANSERNOTIFY;
}  // namespace tarnix
#endif

#endif /* TARNIX_SDK_HCBUSNAMES_H */
