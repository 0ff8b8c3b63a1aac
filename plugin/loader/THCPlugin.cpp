/*
 * Loads a plugin library with dlopen, or takes built-in functions instead, then reads its
 * information strings through GetPluginInfo and checks the version and the name. Initialisation
 * builds a handler from the factory and passes it to the plugin's Initialize; termination calls
 * Terminate. Each export call is wrapped, so a thrown exception is logged with the plugin's name
 * and becomes an empty string or HCPE_INTERNAL_ERROR. The library handle is closed by its deleter
 * when the object is destroyed.
 */
#include "plugin/loader/THCPlugin.h"

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "core/bus/ExceptionText.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// The full path of a loaded library as the dynamic loader holds it; empty when
// it reports nothing.
std::string LoadedPath(void* library) {
  struct link_map* map = nullptr;
  // The link map entry's l_name is the path at which the loader found the library.
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
      map->l_name[0] == '\0') {
    return {};
  }
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(map->l_name, error);
  // When absolute fails, the loader's text is kept as it is; otherwise the path is made absolute
  // and normalised, so "./p.so" in working folder /opt/x gives "/opt/x/p.so".
  return error ? std::string(map->l_name) : path.lexically_normal().string();
}

}  // namespace

void THCPlugin::TLibraryCloser::operator()(void* library) const {
  if (library != nullptr) dlclose(library);
}

THCPlugin::THCPlugin(THCHandlerFactory handlerFactory)
    : handlerFactory_(std::move(handlerFactory)) {}

THCPlugin::~THCPlugin() {
  // The library is closed before the log line, which uses only the host's copy of the name.
  library_.reset();
  WriteLog("Plugin unloaded: " + name_);
}

bool THCPlugin::LoadModule(const std::string& fileName) {
  try {
    fileName_ = fileName;
    // A bare name would make dlopen search the system's library path.
    const std::string openName =
        fileName.find('/') == std::string::npos ? "./" + fileName : fileName;
    // Clears any earlier loader error, so the dlerror after a failed open reports this open.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail the open here rather than at a later call; RTLD_LOCAL
    // keeps the plugin's symbols from resolving other libraries' references.
    library_.reset(dlopen(openName.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library_) {
      const char* reason = dlerror();
      WriteLog("Plugin not a library: " + fileName + " - " + (reason != nullptr ? reason : ""));
      return false;
    }
    // From here on, the log lines and FileName show the resolved path rather than the name given.
    if (std::string path = LoadedPath(library_.get()); !path.empty()) fileName_ = std::move(path);

    // A missing export leaves its pointer null.
    getPluginInfoProc_ = reinterpret_cast<HCGetPluginInfoProc>(GetProc(HC_EXPORT_GET_PLUGIN_INFO));
    initializeProc_ = reinterpret_cast<HCInitializeProc>(GetProc(HC_EXPORT_INITIALIZE));
    terminateProc_ = reinterpret_cast<HCTerminateProc>(GetProc(HC_EXPORT_TERMINATE));
    ReadInfo();
    WriteLog("Plugin loaded: " + name_);

    // Only GetPluginInfo is needed to be loaded at all (without it the
    // version rule refuses the library). A library without Initialize fails
    // its initialisation; one without Terminate is unloaded without it at
    // shutdown, after the bus has been cleared of everything it registered.
    if (!getPluginInfoProc_) {
      WriteLog("Plugin missing exports: " + fileName_ + " - " + HC_EXPORT_GET_PLUGIN_INFO);
    }
    if (interfaceVersion_ != HC_INTERFACE_VERSION) {
      WriteLog("Plugin wrong interface version: " + fileName_ + " - \"" + interfaceVersion_ + "\"");
      return false;
    }
    if (name_.empty()) {
      WriteLog("Plugin without name: " + fileName_);
      return false;
    }
    return true;
  } catch (...) {
    const ExceptionText error = DescribeCurrentException();
    // Reports the caller's fileName, since fileName_ may hold the resolved path by now.
    WriteLog("Plugin load error: " + fileName + " - " + error.className + ", " + error.message);
    return false;
  }
}

bool THCPlugin::LoadBuiltIn(std::string fileName, HCGetPluginInfoProc getPluginInfo,
                            HCInitializeProc initialize, HCTerminateProc terminate) {
  try {
    fileName_ = std::move(fileName);
    // Null functions are accepted; GetInfo, InitializePlugin and TerminatePlugin then answer their
    // missing-export values.
    getPluginInfoProc_ = getPluginInfo;
    initializeProc_ = initialize;
    terminateProc_ = terminate;
    ReadInfo();
    WriteLog("Plugin loaded: " + name_);
    return true;
  } catch (...) {
    return false;
  }
}

void* THCPlugin::GetProc(const char* name) const {
  if (!library_ || name == nullptr) return nullptr;
  return dlsym(library_.get(), name);
}

std::string THCPlugin::GetInfo(int32_t index) const {
  if (getPluginInfoProc_ == nullptr) return {};
  // Zero-filled before the call.
  std::array<char, HC_PLUGIN_INFO_BUFFER_SIZE> buffer{};
  int32_t length = 0;
  try {
    length = getPluginInfoProc_(index, buffer.data(), static_cast<int32_t>(buffer.size()));
  } catch (...) {
    LogCallFailure(HC_EXPORT_GET_PLUGIN_INFO);
    return {};
  }
  // The returned length only decides empty or not; the text is taken up to its first NUL, not
  // length bytes.
  if (length <= 0) return {};
  // The plugin's answer is not trusted to have left a NUL inside the buffer.
  buffer.back() = '\0';
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

void THCPlugin::ReadInfo() {
  std::string* const fields[HCPI_COUNT] = {
      &interfaceVersion_, &name_, &caption_, &description_, &author_, &copyright_, &version_};
  // Index i fills the i-th field, so string 0 is the interface version and string 1 the name.
  for (int32_t index = 0; index < HCPI_COUNT; ++index) *fields[index] = GetInfo(index);
}

int32_t THCPlugin::InitializePlugin() {
  if (initializeProc_ == nullptr) return HCPE_NOTIMPLEMENT_ERROR;
  HCPtr<IHCHandler> handler;
  try {
    // A factory that is empty or throws leaves handler null, and Initialize is then not called.
    if (handlerFactory_) handler = handlerFactory_(*this);
  } catch (...) {
    const ExceptionText error = DescribeCurrentException();
    WriteLog("Plugin handler error: " + name_ + " - " + error.className + ", " + error.message);
  }
  if (!handler) {
    WriteLog("Plugin without handler: " + name_);
    return HCPE_INTERNAL_ERROR;
  }
  int32_t result = HCPE_INTERNAL_ERROR;
  try {
    result = initializeProc_(handler.Get());
  } catch (...) {
    LogCallFailure(HC_EXPORT_INITIALIZE);
  }
  // Set whenever Initialize was reached, even after an exception or an error result.
  initialized_ = true;
  // The plugin took its own reference; ours goes with `handler`.
  return result;
}

int32_t THCPlugin::TerminatePlugin() {
  if (terminateProc_ == nullptr) return HCPE_NOTIMPLEMENT_ERROR;
  int32_t result = HCPE_INTERNAL_ERROR;
  try {
    result = terminateProc_();
  } catch (...) {
    LogCallFailure(HC_EXPORT_TERMINATE);
  }
  // Cleared even when Terminate threw or failed.
  initialized_ = false;
  return result;
}

void THCPlugin::LogCallFailure(const char* exportName) const {
  // Called only from catch blocks, where the exception being handled is the one described.
  const ExceptionText error = DescribeCurrentException();
  WriteLog("PluginCallError: " + name_ + " - " + exportName + " - " + error.className + ", " +
           error.message);
}

}  // namespace tarnix
