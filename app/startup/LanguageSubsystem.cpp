#include "app/startup/LanguageSubsystem.h"

#include "app/startup/ProgramContext.h"

namespace tarnix {
namespace {

class TReaderLanguage final : public ILanguage {
 public:
  bool HasLanguageFile() const override { return reader.Loaded(); }
  std::string Text(const std::string& section, const std::string& key) const override {
    return reader.ReadValue(section, key);
  }
  const THCPLanguage reader{"tarnix"};
};

}  // namespace

TSubsystemFactories WithLanguage(TSubsystemFactories factories) {
  factories.language = [](TProgramContext&) -> std::unique_ptr<ILanguage> {
    return std::make_unique<TReaderLanguage>();
  };
  return factories;
}

const THCPLanguage* HostReader(const TProgramContext& ctx) {
  const auto* language = dynamic_cast<const TReaderLanguage*>(ctx.language.get());
  return language != nullptr ? &language->reader : nullptr;
}

}  // namespace tarnix
