#pragma once
// The page of a container tab for plugins whose windows are Qt widgets: the
// container procedure's answers (sdk/THCUiProcedures.h) with a page the plugin
// makes at the first showing, put on the host's container panel (the window
// the host passes is that panel's QWidget) and fitted to it.
// Header-only, so that the SDK's libraries never link Qt: a plugin that
// includes this links Qt Widgets itself.
#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "sdk/THCUiProcedures.h"

namespace tarnix {

// Answers a container procedure whose page is view:
//   2     the tab's caption, caption() (see AnswerContainer);
//   0, 3  selected or resized: makes the page with make() (a new View*) when
//         there is none, puts it on the panel and fits it there; on 0 also
//         reloads it (its Reload(), when it has one) and shows it;
//   1     deselected: hides the page.
// 0, or -1 for a null window or a fault. The page stays the plugin's to
// delete at its termination: the panel outlives the plugin's code.
template <class View, class Caption, class Make>
intptr_t AnswerQtContainer(intptr_t window, intptr_t code, QPointer<View>& view, Caption&& caption,
                           Make&& make) noexcept {
  return AnswerContainer(window, code, caption, [&](intptr_t panelWindow, intptr_t pageCode) {
    auto* panel = reinterpret_cast<QWidget*>(panelWindow);
    if (pageCode == 0 || pageCode == 3) {
      if (!view) view = make();
      if (view->parentWidget() != panel) view->setParent(panel);
      view->setGeometry(panel->rect());
      if (pageCode == 0) {
        if constexpr (requires(View & page) { page.Reload(); }) view->Reload();
        view->show();
      }
    } else if (pageCode == 1 && view) {
      view->hide();
    }
    return intptr_t{0};
  });
}

}  // namespace tarnix
