#pragma once
// Every message box of the windows goes through here, so that tests can answer them.
#include <QString>
#include <functional>

class QWidget;

namespace ui {

enum class MessageKind { Warning, Information, YesNo, OkCancel, Error, AllNoToAll, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No, All, NoToAll };

struct MessageRequest {
  MessageKind Kind = MessageKind::Warning;
  QString Text;
  QString Title;  // empty: the kind's own caption
};

class MessageService {
 public:
  // Answers in place of the user; an empty responder brings back the real dialogs.
  using Responder = std::function<MessageAnswer(const MessageRequest&)>;
  static void SetResponder(Responder responder);

  // The warning box with an OK button (wrong input).
  static void Warning(QWidget* parent, const QString& text);
  // A plain information box with an OK button; an empty title gives the kind's own caption.
  static void Information(QWidget* parent, const QString& text, const QString& title = QString());
  // The standard error box.
  static void Error(QWidget* parent, const QString& text);
  // Questions; true for Yes / OK.
  [[nodiscard]] static bool YesNo(QWidget* parent, const QString& text);
  [[nodiscard]] static bool OkCancel(QWidget* parent, const QString& text, const QString& title = QString());
  // A warning with the buttons "All" and "NoToAll"; closed without a choice it is NoToAll.
  [[nodiscard]] static MessageAnswer AllOrNoToAll(QWidget* parent, const QString& text);
  // A warning with Yes, No and Cancel; closing it without a choice is Cancel.
  [[nodiscard]] static MessageAnswer YesNoCancel(QWidget* parent, const QString& text);

 private:
  static MessageAnswer Ask(QWidget* parent, const MessageRequest& request);
};

}  // namespace ui
