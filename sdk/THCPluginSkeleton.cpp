/*
 * Runs a plugin around one module-wide current skeleton. Its constructor claims gCurrent, and the
 * exported functions (SkeletonGetPluginInfo, SkeletonInitialize, SkeletonTerminate) forward to
 * that skeleton. Initialize hooks four bus events and creates two task services. Their procedures
 * in TSkeletonProcedures fetch the current skeleton on each call and dispatch to its virtual On*
 * methods. Internal messages go out as a task carrying an 8-byte header, and on arrival they are
 * accepted into a memory stream and decoded. The required order is construct, InstallSkeleton,
 * Initialize, then Terminate, which also destroys an owned skeleton.
 */
#include "sdk/THCPluginSkeleton.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "sdk/HCBusNames.h"
#include "sdk/THCMemoryStream.h"

namespace tarnix {
namespace {

constexpr const char* kTaskNotifyPrefix = kBusTaskNotifyPrefix;
// Appended to the plugin name to form the internal-message task name, so each plugin talks only to
// its own counterpart.
constexpr const char* kInternalMessageSuffix = "/internalmsg";

// The module-wide current skeleton. Written on the user-interface thread (load,
// Terminate, unload), read by procedures on connection threads.
std::atomic<THCPluginSkeleton*> gCurrent{nullptr};

// The skeleton the module created through InstallSkeleton; destroyed by
// Terminate, or at unload for a library that was never terminated.
std::unique_ptr<THCPluginSkeleton>& OwnedSkeleton() {
  // A function-local static, created on first use and destroyed at module unload if Terminate
  // never reset it.
  static std::unique_ptr<THCPluginSkeleton> owned;
  return owned;
}

// Info returns a reference, so out-of-range indexes need a string that outlives every call.
const std::string kEmpty;

uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  // Bytes 01 02 00 00 give 0x0201, which is 513.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void WriteLittleEndian32(uint8_t* bytes, uint32_t value) {
  // Lowest byte first: 513 becomes 01 02 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The procedures the framework registers. Each answers its fallback value when
// there is no current skeleton (a call arriving after Terminate) and never lets
// an exception out: a failure inside the plugin becomes HCPE_INTERNAL_ERROR.
struct TSkeletonProcedures {
  template <class Body>
  static intptr_t Guarded(intptr_t withoutSkeleton, Body body) {
    // The acquire load pairs with the acq_rel exchanges that set and clear gCurrent. A skeleton
    // without a handler, whether not yet initialised or already terminated, also gets the
    // fallback.
    THCPluginSkeleton* skeleton = gCurrent.load(std::memory_order_acquire);
    if (skeleton == nullptr || !skeleton->handler_) return withoutSkeleton;
    try {
      return body(*skeleton);
    } catch (...) {
      return HCPE_INTERNAL_ERROR;
    }
  }

  static intptr_t HCCALL Loaded(intptr_t, intptr_t) {
    return Guarded(0, [](THCPluginSkeleton& s) {
      s.OnLoaded();
      return intptr_t{0};
    });
  }

  static intptr_t HCCALL Finalize(intptr_t, intptr_t) {
    return Guarded(0, [](THCPluginSkeleton& s) {
      s.OnFinalize();
      return intptr_t{0};
    });
  }

  static intptr_t HCCALL StateChange(intptr_t wParam, intptr_t lParam) {
    return Guarded(0, [&](THCPluginSkeleton& s) {
      // The member may be null when the user ID is not in the list, and the callback still runs
      // with null.
      HCPtr<IHCPMember> member = s.FindMember(wParam);
      s.OnMemberStateChange(member.Get(), static_cast<int32_t>(lParam));
      return intptr_t{0};
    });
  }

  static intptr_t HCCALL TranserNotify(intptr_t wParam, intptr_t lParam) {
    return Guarded(0, [&](THCPluginSkeleton& s) {
      HCPtr<IHCPMember> member = s.FindMember(wParam);
      // Unlike a state change, the callback runs only for a member that is still in the list.
      if (member) s.OnMemberTranserNotify(member.Get(), static_cast<int32_t>(lParam));
      return intptr_t{0};
    });
  }

  static intptr_t HCCALL Task(intptr_t wParam, intptr_t lParam) {
    return Guarded(HCPE_NOTIMPLEMENT_ERROR, [&](THCPluginSkeleton& s) -> intptr_t {
      auto* data = reinterpret_cast<TTaskNotifyData*>(lParam);
      if (data == nullptr || data->Info == nullptr) return HCPE_INVALID_ARG;
      // A refused task answers success because DenyTask has already settled it.
      if (s.RefusedAnonymous(*data, wParam)) return HCPE_ALLRIGHT;
      return s.OnTask(data->Member, data->Info, static_cast<int32_t>(wParam));
    });
  }

  static intptr_t HCCALL InternalMessage(intptr_t wParam, intptr_t lParam) {
    return Guarded(HCPE_NOTIMPLEMENT_ERROR, [&](THCPluginSkeleton& s) -> intptr_t {
      auto* data = reinterpret_cast<TTaskNotifyData*>(lParam);
      if (data == nullptr || data->Info == nullptr) return HCPE_INVALID_ARG;
      if (s.RefusedAnonymous(*data, wParam)) return HCPE_ALLRIGHT;
      // Arrival creates the receiving stream; only a finished task in the receive direction is
      // decoded, and every other code, such as those for our own sends, is acknowledged.
      if (wParam == HCTN_ARRIVED) return Accept(*data);
      if (wParam == HCTN_FINISHED && data->Info->Direction == HCTD_RECEIVE) {
        return Deliver(s, *data);
      }
      return HCPE_ALLRIGHT;
    });
  }

  // Accepts an announced message into a new memory stream of our own.
  static intptr_t Accept(const TTaskNotifyData& data) {
    if (data.Member == nullptr) return HCPE_INTERNAL_ERROR;
    HCPtr<IHCPTranser> transer = HCPtr<IHCPTranser>::Adopt(data.Member->Transer());
    if (!transer) return HCPE_INTERNAL_ERROR;  // not authenticated
    // The default limit caps what a peer can send: a payload beyond it is cut short, so the
    // transfer fails.
    HCPtr<IHCStream> stream = THCMemoryStream::Create();
    transer->AcceptTask(data.Info->TaskUID, stream.Get(), 0);
    return HCPE_ALLRIGHT;
  }

  // Reads code, count and bytes from the received stream. The count comes
  // from the peer, so it is checked against what actually arrived.
  static intptr_t Deliver(THCPluginSkeleton& s, const TTaskNotifyData& data) {
    IHCStream* stream = data.Info->Stream;
    if (stream == nullptr) return HCPE_ALLRIGHT;  // never accepted: nothing arrived
    // Seeking to the end yields the received length; the second Seek rewinds so the header is read
    // from byte 0.
    const int64_t total = stream->Seek(0, 2);
    stream->Seek(0, 0);
    uint8_t head[8];
    if (total < 8 || !ReadFully(*stream, head, sizeof head)) return HCPE_FAILED;
    const uint32_t count = ReadLittleEndian32(head + 4);
    // The count from the peer must fit in what arrived: 11 bytes in total allow a count of up to
    // 3, and a claimed 10 fails.
    if (static_cast<uint64_t>(count) > static_cast<uint64_t>(total - 8)) return HCPE_FAILED;
    std::vector<uint8_t> bytes(count);
    if (count > 0 && !ReadFully(*stream, bytes.data(), count)) return HCPE_FAILED;
    THCInternalMessage message{};
    message.Code = static_cast<int32_t>(ReadLittleEndian32(head));
    message.Size = count;
    // Data points into the local vector and is valid only during OnInternalMessage.
    message.Data = count > 0 ? bytes.data() : nullptr;
    s.OnInternalMessage(data.Member, message);
    return HCPE_ALLRIGHT;
  }
};

THCPluginSkeleton::THCPluginSkeleton() {
  THCPluginSkeleton* expected = nullptr;
  // Only the first skeleton becomes current; one constructed while another is current stays
  // unregistered, and InstallSkeleton then rejects it.
  gCurrent.compare_exchange_strong(expected, this, std::memory_order_acq_rel);
  info_[HCPI_INTERFACE_VERSION] = HC_INTERFACE_VERSION;
}

THCPluginSkeleton::~THCPluginSkeleton() {
  THCPluginSkeleton* expected = this;
  // Clears gCurrent only if it still names this object, so destroying a rejected skeleton leaves
  // the current one in place.
  gCurrent.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void THCPluginSkeleton::OnInitialize() {}
void THCPluginSkeleton::OnTerminate() {}
void THCPluginSkeleton::OnLoaded() {}
void THCPluginSkeleton::OnFinalize() {}
void THCPluginSkeleton::GetContainerCaption(std::string&) {}
void THCPluginSkeleton::ShowContainer(intptr_t, bool) {}
void THCPluginSkeleton::ResizeContainer(intptr_t, int32_t, int32_t) {}
void THCPluginSkeleton::OnMemberStateChange(IHCPMember*, int32_t) {}
void THCPluginSkeleton::OnMemberTranserNotify(IHCPMember*, int32_t) {}
int32_t THCPluginSkeleton::OnTask(IHCPMember*, TTranserTaskInfo*, int32_t) {
  // By default no task is handled, and the host receives HCPE_NOTIMPLEMENT_ERROR.
  return HCPE_NOTIMPLEMENT_ERROR;
}
void THCPluginSkeleton::OnInternalMessage(IHCPMember*, const THCInternalMessage&) {}
bool THCPluginSkeleton::AcceptsAnonymous() {
  // Subclasses return false to have arriving tasks from anonymous peers denied.
  return true;
}

bool THCPluginSkeleton::RefusedAnonymous(const TTaskNotifyData& data, intptr_t code) {
  // Only an arriving task from an anonymous peer is examined; later notifications of the same task
  // pass through.
  if (code != HCTN_ARRIVED || data.Member == nullptr || data.Member->IsAnonymous() == 0)
    return false;
  if (AcceptsAnonymous()) return false;
  if (HCPtr<IHCPTranser> transer = HCPtr<IHCPTranser>::Adopt(data.Member->Transer())) {
    transer->DenyTask(data.Info->TaskUID);
  }
  // The log line is written only if Initialize found a debug service.
  if (handler_ && debugService_ != 0) {
    const std::string line = "Task of an anonymous peer refused by the " + info_[HCPI_NAME] +
                             " plugin (anonymous peers are off in its settings)";
    handler_->CallService(debugService_, 0, reinterpret_cast<intptr_t>(line.c_str()));
  }
  return true;
}

const std::string& THCPluginSkeleton::Info(int32_t index) const {
  return index >= 0 && index < HCPI_COUNT ? info_[index] : kEmpty;
}

void THCPluginSkeleton::SetInfo(int32_t index, std::string text) {
  if (index >= 0 && index < HCPI_COUNT) info_[index] = std::move(text);
}

int32_t THCPluginSkeleton::GetPluginInfo(int32_t index, char* buffer, int32_t bufferSize) const {
  const std::string& text = Info(index);
  // Returns the bytes copied without the NUL; an empty text, a null buffer or a size below 1 gives
  // 0.
  if (text.empty() || buffer == nullptr || bufferSize < 1) return 0;
  size_t length = std::min<size_t>(text.size(), static_cast<size_t>(bufferSize) - 1);
  // A cut inside a UTF-8 sequence backs off to the start of that character.
  if (length < text.size()) {
    while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<int32_t>(length);
}

int32_t THCPluginSkeleton::Initialize(IHCHandler* handler) {
  // A second call, or a call without a handler, fails without touching any state.
  if (initialized_ || handler == nullptr) return HCPE_INTERNAL_ERROR;
  handler_ = HCPtr<IHCHandler>::Share(handler);
  try {
    // The name is built from HCPI_NAME here, so SetInfo(HCPI_NAME, ...) must come before
    // Initialize.
    internalMessageName_ = info_[HCPI_NAME] + kInternalMessageSuffix;
    const std::pair<const char*, HCProc> hooks[] = {
        {kBusSystemLoaded, &TSkeletonProcedures::Loaded},
        {kBusMemberStateChange, &TSkeletonProcedures::StateChange},
        {kBusMemberTranserNotify, &TSkeletonProcedures::TranserNotify},
        {kBusSystemFinalize, &TSkeletonProcedures::Finalize},
    };
    for (const auto& [name, proc] : hooks) {
      const HCHEvent hook = handler_->HookEvent(name, proc);
      if (hook == 0) throw std::runtime_error("HookEvent failed");
      // Each hook is recorded as soon as it succeeds, so Rollback unhooks exactly those.
      hooks_.push_back(hook);
    }
    // A missing debug service leaves 0, which only turns off the log line in RefusedAnonymous.
    debugService_ = handler_->GetService(kBusDebug);
    const std::string taskName = kTaskNotifyPrefix + info_[HCPI_NAME];
    taskNotifyService_ = static_cast<uint32_t>(
        handler_->CreateService(taskName.c_str(), &TSkeletonProcedures::Task));
    if (taskNotifyService_ == 0) throw std::runtime_error("CreateService failed");
    // The message service name is the prefix, the plugin name and "/internalmsg", which matches
    // the task name peers send with.
    const std::string messageName = kTaskNotifyPrefix + internalMessageName_;
    internalMessageService_ = static_cast<uint32_t>(
        handler_->CreateService(messageName.c_str(), &TSkeletonProcedures::InternalMessage));
    if (internalMessageService_ == 0) throw std::runtime_error("CreateService failed");
    ownedObjects_.clear();
    // An exception from OnInitialize also leads to Rollback, and initialized_ stays false.
    OnInitialize();
    initialized_ = true;
    return HCPE_ALLRIGHT;
  } catch (...) {
    Rollback();
    return HCPE_INTERNAL_ERROR;
  }
}

// Nothing a failed initialisation registered may stay registered: the host
// unloads the library at once.
void THCPluginSkeleton::Rollback() {
  bool failed = false;
  // Owned objects go first because OnInitialize may have created them while the bus registrations
  // still existed.
  DestroyOwnedObjects(failed);
  try {
    if (internalMessageService_ != 0) handler_->DeleteService(internalMessageService_);
    if (taskNotifyService_ != 0) handler_->DeleteService(taskNotifyService_);
    for (HCHEvent hook : hooks_) handler_->UnhookEvent(hook);
  } catch (...) {
  }
  hooks_.clear();
  // All fields are cleared even if a bus call threw, so a later Initialize starts from zero.
  language_.reset();
  internalMessageService_ = 0;
  taskNotifyService_ = 0;
  debugService_ = 0;
  handler_.Reset();
}

void THCPluginSkeleton::DestroyOwnedObjects(bool& failed) {
  // Each object leaves the list before it is released, and a throwing release only sets failed, so
  // the remaining objects are still destroyed.
  while (!ownedObjects_.empty()) {
    std::shared_ptr<void> object = std::move(ownedObjects_.front());
    ownedObjects_.erase(ownedObjects_.begin());
    try {
      object.reset();
    } catch (...) {
      failed = true;
    }
  }
}

int32_t THCPluginSkeleton::Terminate() {
  // Each later step has its own try, so one failure cannot skip the next; any failure makes the
  // result HCPE_INTERNAL_ERROR.
  if (!initialized_) return HCPE_UNINITIALIZED_ERROR;
  bool failed = false;
  DestroyOwnedObjects(failed);
  try {
    // Services are deleted before OnTerminate, so no new task reaches the plugin while it shuts
    // down.
    handler_->DeleteService(taskNotifyService_);
    handler_->DeleteService(internalMessageService_);
  } catch (...) {
    failed = true;
  }
  try {
    OnTerminate();
  } catch (...) {
    failed = true;
  }
  try {
    language_.reset();
  } catch (...) {
    failed = true;
  }
  // At shutdown the host has cleared the hooks already and this changes
  // nothing (handles are never reused). A plugin terminated without that must
  // not leave procedures on the bus that point into an unloaded library.
  try {
    for (HCHEvent hook : hooks_) handler_->UnhookEvent(hook);
  } catch (...) {
    failed = true;
  }
  hooks_.clear();
  handler_.Reset();
  initialized_ = false;
  return failed ? HCPE_INTERNAL_ERROR : HCPE_ALLRIGHT;
}

THCPLanguage* THCPluginSkeleton::Language() {
  if (!handler_) return nullptr;
  // A reader that found no provider is replaced on the next call, and the old handle is freed
  // before the new one is created.
  if (!language_ || !language_->Loaded()) {
    language_.reset();
    language_ = std::make_unique<THCPLanguage>(info_[HCPI_NAME]);
  }
  return language_.get();
}

std::string THCPluginSkeleton::TextOrKey(std::string_view section, std::string_view key) {
  THCPLanguage* language = Language();
  std::string text = language != nullptr ? language->ReadValue(section, key) : std::string();
  // A missing text falls back to the key itself: key "Caption" with no entry gives "Caption".
  return text.empty() ? std::string(key) : text;
}

HCPtr<IHCPMember> THCPluginSkeleton::MemberNamed(std::string_view name) const {
  if (!handler_) return nullptr;
  HCPtr<IHCPMemberList> list = HCPtr<IHCPMemberList>::Adopt(handler_->MemberList());
  // A linear search that returns the first member whose UTF-8 name equals name.
  for (int32_t i = 0; list && i < list->Count(); ++i) {
    HCPtr<IHCPMember> member = HCPtr<IHCPMember>::Adopt(list->Members(i));
    if (member && TBstr::Adopt(member->name()).ToUtf8() == name) return member;
  }
  return nullptr;
}

HCPtr<IHCPMember> THCPluginSkeleton::FindMember(intptr_t userID) const {
  HCPtr<IHCPMemberList> list = HCPtr<IHCPMemberList>::Adopt(handler_->MemberList());
  // There is no handler check here; the callers in this file run inside Guarded, which has checked
  // handler_. IDs outside the int32 range find no one.
  if (!list || userID < INT32_MIN || userID > INT32_MAX) return nullptr;
  const int32_t index = list->IndexOf(static_cast<int32_t>(userID));
  if (index < 0) return nullptr;
  return HCPtr<IHCPMember>::Adopt(list->Members(index));
}

HCRESULT THCPluginSkeleton::SendInternalMessage(IHCPMember& member, int32_t code,
                                                std::span<const uint8_t> data, int64_t* taskUID) {
  // Zeroed first, so every early return reports no task.
  if (taskUID != nullptr) *taskUID = 0;
  try {
    // The 8-byte header plus the data must fit the uint32 count the peer reads.
    if (data.size() > UINT32_MAX - 8) return HCPE_INVALID_ARG;
    HCPtr<IHCPTranser> transer = HCPtr<IHCPTranser>::Adopt(member.Transer());
    if (!transer) return HCPE_INTERNAL_ERROR;
    std::vector<uint8_t> bytes(8 + data.size());
    // Code 7 with data AA BB gives 07 00 00 00 02 00 00 00 AA BB.
    WriteLittleEndian32(bytes.data(), static_cast<uint32_t>(code));
    WriteLittleEndian32(bytes.data() + 4, static_cast<uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(bytes.data() + 8, data.data(), data.size());
    // The limit equals the message size, so the stream holds exactly these bytes.
    HCPtr<IHCStream> stream = THCMemoryStream::CreateWith(bytes, bytes.size());
    TBstr name = TBstr::FromUtf8(internalMessageName_);
    int64_t uid = 0;
    const HCRESULT result = transer->NewTask(name.Get(), stream.Get(), 0, nullptr, HCPT_DEFAULT,
                                             HCBT_AUTOSTREAM, nullptr, &uid);
    // The UID is stored whatever NewTask returned.
    if (taskUID != nullptr) *taskUID = uid;
    return result;
  } catch (...) {
    return HCPE_INTERNAL_ERROR;
  }
}

THCPluginSkeleton* CurrentSkeleton() {
  return gCurrent.load(std::memory_order_acquire);
}

// The factory's skeleton must have become current through its constructor, and no skeleton may be
// owned yet; on rejection the unique_ptr destroys the new object.
bool InstallSkeleton(std::unique_ptr<THCPluginSkeleton> (*factory)()) {
  std::unique_ptr<THCPluginSkeleton> skeleton;
  try {
    skeleton = factory();
  } catch (...) {
    return false;
  }
  if (!skeleton || CurrentSkeleton() != skeleton.get() || OwnedSkeleton()) return false;
  OwnedSkeleton() = std::move(skeleton);
  return true;
}

int32_t SkeletonGetPluginInfo(int32_t index, char* buffer, int32_t bufferSize) {
  THCPluginSkeleton* skeleton = CurrentSkeleton();
  if (skeleton == nullptr) return 0;
  try {
    return skeleton->GetPluginInfo(index, buffer, bufferSize);
  } catch (...) {
    return 0;
  }
}

int32_t SkeletonInitialize(IHCHandler* handler) {
  THCPluginSkeleton* skeleton = CurrentSkeleton();
  if (skeleton == nullptr) return HCPE_INTERNAL_ERROR;
  try {
    return skeleton->Initialize(handler);
  } catch (...) {
    return HCPE_INTERNAL_ERROR;
  }
}

int32_t SkeletonTerminate() {
  THCPluginSkeleton* skeleton = CurrentSkeleton();
  // Terminating twice, or before Initialize, returns HCPE_UNINITIALIZED_ERROR without touching
  // anything.
  if (skeleton == nullptr || !skeleton->Initialized()) return HCPE_UNINITIALIZED_ERROR;
  int32_t result = HCPE_INTERNAL_ERROR;
  try {
    result = skeleton->Terminate();
  } catch (...) {
  }
  // The object goes away with its termination; a skeleton the module does not
  // own (one a test made itself) is only unhooked from the exports.
  if (OwnedSkeleton().get() == skeleton) {
    // Resetting runs the destructor, which clears gCurrent.
    OwnedSkeleton().reset();
  } else {
    THCPluginSkeleton* expected = skeleton;
    gCurrent.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
  return result;
}

// The service is looked up by name on every call; without a skeleton, handler, name or service the
// answer is HCPE_NOTIMPLEMENT_ERROR.
intptr_t CallHostService(const char* name, intptr_t wParam, intptr_t lParam) {
  THCPluginSkeleton* skeleton = CurrentSkeleton();
  if (skeleton == nullptr || skeleton->Handler() == nullptr || name == nullptr) {
    return HCPE_NOTIMPLEMENT_ERROR;
  }
  IHCHandler* handler = skeleton->Handler();
  const uint32_t service = handler->GetService(name);
  if (service == 0) return HCPE_NOTIMPLEMENT_ERROR;
  return handler->CallService(service, wParam, lParam);
}

intptr_t Alert(int32_t kind, int32_t reserved, int32_t displayTime, const char* title,
               const char* text, intptr_t ownerWindow, int32_t option1, int32_t option2,
               int32_t option3, int32_t x, int32_t y, int32_t flags) {
  // The record lives on the stack for the call only, so title and text need to outlive just this
  // call.
  AlertRecord record{};
  record.Kind = kind;
  record.Reserved = reserved;
  record.DisplayTime = displayTime;
  record.Title = title;
  record.Text = text;
  record.OwnerWindow = ownerWindow;
  record.Option1 = option1;
  record.Option2 = option2;
  record.Option3 = option3;
  record.X = x;
  record.Y = y;
  record.Flags = flags;
  return CallHostService(kBusAlert, reinterpret_cast<intptr_t>(&record), 0);
}

intptr_t MessengerMakeSession(int32_t userID) {
  // The user ID travels as wParam; the service's answer is returned unchanged.
  return CallHostService(kBusMakeSession, userID, 0);
}

}  // namespace tarnix
