/*
 * Plugs a language factory into the host's world that makes a new reader of module "tarnix" at
 * each call. HostReader gets that reader back through the host's current language object.
 */
#include "app/startup/LanguageSubsystem.h"

namespace tarnix {
namespace {

class TReaderLanguage final : public ILanguage {
 public:
  bool HasLanguageFile() const override { return reader_.Loaded(); }
  std::string Text(const std::string& section, const std::string& key) const override {
    return reader_.ReadValue(section, key);
  }
  const THCPLanguage* Reader() const override { return &reader_; }

 private:
  const THCPLanguage reader_{"tarnix"};
};

}  // namespace

void PlugLanguage(THostWorld& world) {
  world.language = [](THost&) -> std::unique_ptr<ILanguage> {
    return std::make_unique<TReaderLanguage>();
  };
}

const THCPLanguage* HostReader(const THost& host) {
  // Null when the host has no language object.
  return host.language ? host.language->Reader() : nullptr;
}

}  // namespace tarnix
