/*
 * Turns a message request into an answer, taken either from an installed responder or from a modal
 * QMessageBox. The public calls all funnel into Ask, which consults the responder first and only
 * without one looks up the icon, caption and buttons of the kind, runs the box and translates the
 * pressed button. The wrappers that return bool reduce the answer to "was it the positive one", so
 * a refusal and a closed box look alike to their callers. The responder is shared by the whole
 * process and stays in force until SetResponder replaces it.
 */
#include "ui/widgets/message_service.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <utility>

namespace ui {
namespace {

// The static inside the function is built on first use, so a responder can be set even while other
// statics are still being initialised. Returning a reference lets SetResponder assign to the same
// object that Ask reads.
MessageService::Responder& CurrentResponder() {
  static MessageService::Responder responder;
  return responder;
}

struct BoxLook {
  QMessageBox::Icon Icon;
  const char* Caption;
  QMessageBox::StandardButtons Buttons;
  QMessageBox::StandardButton Default;
};

// The switch has no default, so a compiler can warn when a new kind lacks a look; the return after
// it catches values outside the enum.
BoxLook LookOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return {QMessageBox::Warning, "경고", QMessageBox::Ok, QMessageBox::Ok};
    case MessageKind::Information: return {QMessageBox::Information, "정보", QMessageBox::Ok, QMessageBox::Ok};
    case MessageKind::Error: return {QMessageBox::Critical, "오류", QMessageBox::Ok, QMessageBox::Ok};
    case MessageKind::YesNo:
      return {QMessageBox::Question, "확인", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes};
    case MessageKind::OkCancel:
      return {QMessageBox::Question, "확인", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok};
    case MessageKind::AllNoToAll:
      // YesToAll and NoToAll only stand in as distinct button codes here; Ask replaces their
      // texts.
      return {QMessageBox::Warning, "경고", QMessageBox::YesToAll | QMessageBox::NoToAll, QMessageBox::YesToAll};
    case MessageKind::YesNoCancel:
      return {QMessageBox::Warning, "경고", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes};
  }
  return {QMessageBox::NoIcon, "", QMessageBox::Ok, QMessageBox::Ok};
}

}  // namespace

void MessageService::SetResponder(Responder responder) { CurrentResponder() = std::move(responder); }

MessageAnswer MessageService::Ask(QWidget* parent, const MessageRequest& request) {
  // The responder sees the request as it came, with an empty title still empty. Its answer is
  // passed on unchecked: Ok given to a YesNo question makes YesNo return false.
  if (CurrentResponder()) return CurrentResponder()(request);
  const BoxLook look = LookOf(request.Kind);
  const QString caption = request.Title.isEmpty() ? QString::fromUtf8(look.Caption) : request.Title;
  QMessageBox box(look.Icon, caption, request.Text, look.Buttons, parent);
  // Without this Qt guesses the format, and a text that happens to look like markup would be
  // rendered as such.
  box.setTextFormat(Qt::PlainText);
  // The question's text names its buttons 'Yes' and 'No': the buttons carry those names.
  if (request.Kind == MessageKind::YesNoCancel) {
    static constexpr std::pair<QMessageBox::StandardButton, const char*> kNames[] = {
        {QMessageBox::Yes, "Yes"}, {QMessageBox::No, "No"}, {QMessageBox::Cancel, "Cancel"}};
    for (const auto& [button, name] : kNames)
      if (QAbstractButton* b = box.button(button)) b->setText(QString::fromLatin1(name));
  }
  box.setDefaultButton(look.Default);
  if (request.Kind == MessageKind::AllNoToAll) {
    // The message names its buttons by these captions.
    box.button(QMessageBox::YesToAll)->setText("All");
    box.button(QMessageBox::NoToAll)->setText("NoToAll");
  }
  // exec() gives the code of the pressed standard button, so the changed button texts do not
  // affect this mapping.
  switch (box.exec()) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::YesToAll: return MessageAnswer::All;
    case QMessageBox::NoToAll: return MessageAnswer::NoToAll;
    default: break;
  }
  // A question closed without a choice counts as the negative answer.
  if (request.Kind == MessageKind::YesNo) return MessageAnswer::No;
  if (request.Kind == MessageKind::OkCancel || request.Kind == MessageKind::YesNoCancel) return MessageAnswer::Cancel;
  if (request.Kind == MessageKind::AllNoToAll) return MessageAnswer::NoToAll;
  // The kinds with a single OK button have no choice to lose, so closing them equals OK.
  return MessageAnswer::Ok;
}

void MessageService::Warning(QWidget* parent, const QString& text) {
  (void)Ask(parent, {MessageKind::Warning, text});
}
void MessageService::Information(QWidget* parent, const QString& text, const QString& title) {
  (void)Ask(parent, {MessageKind::Information, text, title});
}
void MessageService::Error(QWidget* parent, const QString& text) { (void)Ask(parent, {MessageKind::Error, text}); }
bool MessageService::YesNo(QWidget* parent, const QString& text) {
  return Ask(parent, {MessageKind::YesNo, text}) == MessageAnswer::Yes;
}
bool MessageService::OkCancel(QWidget* parent, const QString& text, const QString& title) {
  return Ask(parent, {MessageKind::OkCancel, text, title}) == MessageAnswer::Ok;
}
MessageAnswer MessageService::AllOrNoToAll(QWidget* parent, const QString& text) {
  return Ask(parent, {MessageKind::AllNoToAll, text});
}

MessageAnswer MessageService::YesNoCancel(QWidget* parent, const QString& text) {
  return Ask(parent, {MessageKind::YesNoCancel, text});
}

}  // namespace ui
