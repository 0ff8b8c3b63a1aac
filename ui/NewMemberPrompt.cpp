/*
 * Builds the join prompt once and keeps one pending request. ShowNewPeerPrompt stores the name and
 * answer callback, translates the form, formats the message and shows the window without blocking.
 * It returns the caption, message and native window id. Answer takes the callback out and hides
 * the prompt before calling it.
 */
#include "ui/NewMemberPrompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/TextFormat.h"
#include "ui/HostLanguage.h"

namespace tarnix {
namespace {

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The prompt is moved to this fixed screen position on every show.
constexpr int kPromptLeft = 74;
constexpr int kPromptTop = 74;

}  // namespace

TfrmNewMember::TfrmNewMember() : QWidget(nullptr, Qt::Dialog) {
  setObjectName("frmNewMember");
  lblMsg_ = new QLabel(this);
  lblMsg_->setObjectName("lblMsg");
  lblMsg_->setWordWrap(true);
  lblMsg_->setTextFormat(Qt::PlainText);  // the name comes from a peer
  btnAccept_ = new QPushButton(this);
  btnAccept_->setObjectName("btnAccept");
  btnAccept_->setDefault(true);
  btnDeny_ = new QPushButton(this);
  btnDeny_->setObjectName("btnDeny");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnAccept_);
  buttons->addWidget(btnDeny_);
  setMinimumWidth(320);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblMsg_);
  layout->addLayout(buttons);
  connect(btnAccept_, &QPushButton::clicked, this, [this] { Answer(true); });
  connect(btnDeny_, &QPushButton::clicked, this, [this] { Answer(false); });
}

// The fallback is used when no text source is set or the source has nothing for the key.
std::string TfrmNewMember::Text(const std::string& key, const std::string& fallback) const {
  const std::string text = text_ ? text_("frmNewMember", key) : std::string();
  return text.empty() ? fallback : text;
}

TNewPeerPromptShown TfrmNewMember::ShowNewPeerPrompt(const std::string& userName,
                                                     std::function<void(bool accept)> answer) {
  pendingName_ = userName;
  answer_ = std::move(answer);
  TNewPeerPromptShown shown;
  setWindowTitle("Tarnix");
  // These are set before TranslateHostForm runs on the form's section, so the title read back
  // below is the one after it.
  btnAccept_->setText("Accept");
  btnDeny_->setText("Deny");
  TranslateHostForm(*this, "frmNewMember");
  // The message carries the name, so it is formatted here, after the section.
  shown.caption = windowTitle().toStdString();
  shown.message = FormatText(Text("lblMsg", "%s wants to become a member. Accept?"), userName);
  lblMsg_->setText(FromUtf8(shown.message));
  move(kPromptLeft, kPromptTop);
  show();
  raise();
  activateWindow();
  // The id is read after show(); winId() makes Qt create the native window if it has none yet.
  shown.window = static_cast<std::intptr_t>(winId());
  return shown;
}

void TfrmNewMember::Answer(bool accept) {
  // The callback is moved out and the member is reset explicitly. A second press then finds
  // nothing to call, and a callback that shows a new request keeps that request.
  std::function<void(bool)> answer = std::move(answer_);
  answer_ = nullptr;
  pendingName_.clear();
  hide();
  if (answer) answer(accept);
}

}  // namespace tarnix
