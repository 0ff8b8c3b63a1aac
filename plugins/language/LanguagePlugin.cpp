// The language provider: a plugin on the SDK alone that registers the six
// "ui/language/" services over the language files beside the program. The
// chosen language is the host's setting (IHCPSetting::Language), read at each
// "create", so a module created after the user chose another language gets
// the new one. Problems with files are logged through the host's "debug"
// service.
#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>

#include "plugins/language/LanguageProvider.h"
#include "sdk/HCBstr.h"
#include "sdk/THCPluginSkeleton.h"

namespace tarnix::language {
namespace {

namespace fs = std::filesystem;

// The program folder: the parent of the "plugins" folder this library is in.
fs::path ProgramFolder() {
  // dladdr on this function's own address finds the shared library that contains it. When that
  // fails, the empty path makes the language folder the relative path "language".
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ProgramFolder), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  std::error_code error;
  // dli_fname may be relative, so it is made absolute. Two parent_path steps turn
  // "<program>/plugins/x.so" into "<program>".
  const fs::path library = fs::absolute(info.dli_fname, error);
  return library.parent_path().parent_path();
}

class TLanguagePlugin final : public THCPluginSkeleton {
 public:
  TLanguagePlugin() {
    SetInfo(HCPI_NAME, "language");
    SetInfo(HCPI_CAPTION, "Language files");
    SetInfo(HCPI_DESCRIPTION, "Reads the texts of the program and its plugins from language/.");
    SetInfo(HCPI_AUTHOR, "Tarnix");
    SetInfo(HCPI_VERSION, "1.0");
  }

  void OnInitialize() override {
    // The provider exists before any service is registered, so every call that reaches a procedure
    // finds it. The log line goes to "debug" as lParam and is valid only for the duration of that
    // call.
    provider_ = std::make_unique<TLanguageProvider>(
        ProgramFolder() / "language", [](const std::string& line) {
          CallHostService("debug", 0, reinterpret_cast<intptr_t>(line.c_str()));
        });
    const std::pair<const char*, HCProc> services[] = {
        {HC_LANGUAGE_CREATE, &CreateProc},       {HC_LANGUAGE_FREE, &FreeProc},
        {HC_LANGUAGE_READVALUE, &ReadValueProc}, {HC_LANGUAGE_ENUMSECTION, &EnumSectionProc},
        {HC_LANGUAGE_ENUMNEXT, &EnumNextProc},   {HC_LANGUAGE_ENUMCLOSE, &EnumCloseProc},
    };
    // A failed registration throws, but every handle registered before it is already in services_.
    for (const auto& [name, proc] : services) {
      const int32_t handle = Handler()->CreateService(name, proc);
      if (handle == 0) throw std::runtime_error(std::string("cannot register ") + name);
      services_.push_back(static_cast<uint32_t>(handle));
    }
  }

  void OnTerminate() override {
    // The services are deleted before the provider is reset. A call that still arrives after the
    // reset gets 0 from Guarded.
    for (uint32_t service : services_) Handler()->DeleteService(service);
    services_.clear();
    provider_.reset();
  }

 private:
  // The provider of the current skeleton, or null after termination.
  static TLanguageProvider* Provider() {
    // The procedures are static and have no object, so they reach the plugin through the current
    // skeleton.
    auto* plugin = dynamic_cast<TLanguagePlugin*>(CurrentSkeleton());
    return plugin != nullptr ? plugin->provider_.get() : nullptr;
  }

  // The language is read on every create. Without a handler or a setting the result is "", which
  // IsPlainName rejects, so Create answers 0.
  std::string ChosenLanguage() {
    IHCHandler* handler = Handler();
    if (handler == nullptr) return {};
    // Setting() returns a new reference and Language() returns a new string; Adopt makes both be
    // released here.
    HCPtr<IHCPSetting> setting = HCPtr<IHCPSetting>::Adopt(handler->Setting());
    if (!setting) return {};
    TBstr name = TBstr::Adopt(setting->Language());
    return name.ToUtf8();
  }

  template <class Body>
  static intptr_t Guarded(Body body) {
    try {
      TLanguageProvider* provider = Provider();
      return provider != nullptr ? body(*provider) : 0;
    } catch (...) {
      return 0;
    }
  }

  static intptr_t HCCALL CreateProc(intptr_t wParam, intptr_t lParam) {
    return Guarded([&](TLanguageProvider& provider) -> intptr_t {
      // plugin cannot be null here, because Guarded only runs the body after Provider() has cast
      // the same skeleton.
      auto* plugin = dynamic_cast<TLanguagePlugin*>(CurrentSkeleton());
      // wParam is the module name and lParam an optional THCFontInfo to fill.
      return provider.Create(plugin->ChosenLanguage(), reinterpret_cast<const char*>(wParam),
                             reinterpret_cast<THCFontInfo*>(lParam));
    });
  }
  static intptr_t HCCALL FreeProc(intptr_t wParam, intptr_t) {
    return Guarded([&](TLanguageProvider& provider) -> intptr_t {
      provider.Free(static_cast<uint32_t>(wParam));
      return 0;
    });
  }
  static intptr_t HCCALL ReadValueProc(intptr_t wParam, intptr_t lParam) {
    return Guarded([&](TLanguageProvider& provider) -> intptr_t {
      return provider.ReadValue(static_cast<uint32_t>(wParam),
                                reinterpret_cast<const THCReadRequest*>(lParam));
    });
  }
  static intptr_t HCCALL EnumSectionProc(intptr_t wParam, intptr_t lParam) {
    return Guarded([&](TLanguageProvider& provider) -> intptr_t {
      return provider.EnumSection(static_cast<uint32_t>(wParam),
                                  reinterpret_cast<const char*>(lParam));
    });
  }
  static intptr_t HCCALL EnumNextProc(intptr_t wParam, intptr_t lParam) {
    return Guarded([&](TLanguageProvider& provider) -> intptr_t {
      // lParam must point to at least HC_LANGUAGE_BUFFER_SIZE bytes.
      return provider.EnumNext(static_cast<uint32_t>(wParam), reinterpret_cast<char*>(lParam));
    });
  }
  static intptr_t HCCALL EnumCloseProc(intptr_t wParam, intptr_t) {
    return Guarded([&](TLanguageProvider& provider) -> intptr_t {
      provider.EnumClose(static_cast<uint32_t>(wParam));
      return 0;
    });
  }

  std::unique_ptr<TLanguageProvider> provider_;
  std::vector<uint32_t> services_;
};

}  // namespace
}  // namespace tarnix::language

TARNIX_PLUGIN(tarnix::language::TLanguagePlugin)
