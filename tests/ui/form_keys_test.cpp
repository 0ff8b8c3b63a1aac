// The host's key list against the forms themselves: every form entry must
// reach a control of its form, or a renamed control or a misspelt key would
// leave that text in English in every language.
#include <gtest/gtest.h>

#include <QString>
#include <QWidget>
#include <map>
#include <string>
#include <string_view>

#include "plugin/language/LanguageKeys.h"
#include "tests/ui/QtTestApp.h"
#include "ui/DebugWindow.h"
#include "ui/IconOptions.h"
#include "ui/LanguageDialog.h"
#include "ui/LoginDialog.h"
#include "ui/MemberSettingsDialog.h"
#include "ui/NewMemberPrompt.h"
#include "ui/SettingsDialog.h"
#include "ui/TranslateForm.h"

namespace tarnix::test {
namespace {

TEST(FormKeysTest, EveryFormEntryOfTheDialogsReachesAControl) {
  QtTestApp();
  TfrmSetting setting{TSettingsEnv{}};
  TfrmMember member(TfrmMember::Mode::Edit, {});
  TfrmLogin login(TLoginDialogEnv{}, "", "", nullptr);
  TfrmNewMember prompt;
  TfrmIconOption icons{TIconOptionsEnv{}};
  TfrmDebug debug([] { return static_cast<THCMemberList*>(nullptr); });
  TfrmSelLang language({"english", "japanese"}, "english");
  const std::map<std::string_view, QWidget*> forms = {
      {"frmSetting", &setting},  {"frmMember", &member},    {"frmLogin", &login},
      {"frmNewMember", &prompt}, {"frmIconOption", &icons}, {"frmDebug", &debug},
      {"frmSelLang", &language},
  };
  int checked = 0;
  for (const TLanguageKey& key : HostLanguageKeys()) {
    const auto form = forms.find(key.section);
    if (!key.formEntry || form == forms.end()) continue;
    EXPECT_TRUE(ApplyPropertyPath(*form->second, key.key, QStringLiteral("x")))
        << key.section << "/" << key.key;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace tarnix::test
