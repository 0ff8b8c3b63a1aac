// The SDK's container page for Qt plugins, called as the main window calls a
// tab's procedure: the page is made once, lives on the panel it is shown on,
// follows the panel's size, reloads when selected and hides when deselected.
#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>
#include <string>

#include "plugin/system/SystemUiCalls.h"
#include "sdk/THCQtContainer.h"
#include "tests/ui/QtTestApp.h"

namespace tarnix::test {
namespace {

class TPage final : public QWidget {
 public:
  void Reload() { ++reloads; }
  int reloads = 0;
};

struct TTab {
  static inline QPointer<TPage> page;
  static inline int made = 0;
  static intptr_t HCCALL Proc(intptr_t window, intptr_t code) {
    return AnswerQtContainer(
        window, code, page, [] { return std::string("Pages"); },
        [] {
          ++made;
          return new TPage();
        });
  }
};

TEST(SdkQtContainer, MakesThePageOnceAndKeepsItOnTheShownPanelAndFitted) {
  QtTestApp();
  QWidget first;
  first.resize(300, 200);
  QWidget second;
  second.resize(500, 400);
  const auto handle = [](QWidget& panel) { return reinterpret_cast<intptr_t>(&panel); };

  EXPECT_EQ(ContainerCaption(&TTab::Proc), "Pages");
  EXPECT_EQ(TTab::made, 0) << "the caption alone makes no page";

  ShowContainer(&TTab::Proc, handle(first));
  ASSERT_TRUE(TTab::page);
  EXPECT_EQ(TTab::page->parentWidget(), &first);
  EXPECT_EQ(TTab::page->geometry(), first.rect());
  EXPECT_FALSE(TTab::page->isHidden());
  EXPECT_EQ(TTab::page->reloads, 1);

  first.resize(640, 120);
  ResizeContainer(&TTab::Proc, handle(first));
  EXPECT_EQ(TTab::page->geometry(), first.rect());
  EXPECT_EQ(TTab::page->reloads, 1) << "a resize only fits the page";

  HideContainer(&TTab::Proc, handle(first));
  EXPECT_TRUE(TTab::page->isHidden());

  ShowContainer(&TTab::Proc, handle(second));
  EXPECT_EQ(TTab::made, 1);
  EXPECT_EQ(TTab::page->parentWidget(), &second);
  EXPECT_EQ(TTab::page->geometry(), second.rect());
  EXPECT_FALSE(TTab::page->isHidden());
  EXPECT_EQ(TTab::page->reloads, 2);
  EXPECT_EQ(TTab::Proc(0, 0), -1);

  {
    QWidget gone;
    ShowContainer(&TTab::Proc, handle(gone));
  }
  EXPECT_FALSE(TTab::page) << "the page goes with the panel it is on";
  ShowContainer(&TTab::Proc, handle(first));
  EXPECT_EQ(TTab::made, 2) << "and is made again at the next showing";
  EXPECT_EQ(TTab::page->parentWidget(), &first);
}

}  // namespace
}  // namespace tarnix::test
