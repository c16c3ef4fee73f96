// The desktop services of the core on Qt 6 Widgets: progress posts become
// queued events for registered windows, the message pump is throttled, and
// message boxes, the input box, file dialogs and opening documents use the
// Qt dialogs and the desktop's default viewer.
#pragma once

#include <QEvent>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/Platform.h"

namespace tavrix {

// A window message as the core posts it (WM_UPDATEPB and friends), delivered
// to the receiving window's event() by the Qt event loop.
class TWindowMessageEvent : public QEvent {
 public:
  TWindowMessageEvent(std::uint32_t Msg, std::intptr_t WParam, std::intptr_t LParam);
  // The event type shared by every window message.
  static QEvent::Type EventType();

  std::uint32_t Msg;
  std::intptr_t WParam;
  std::intptr_t LParam;
};

// "Text|*.ext|Text|*.a;*.b|" (the core's filter form) to Qt's
// "Text (*.ext);;Text (*.a *.b)". A description that already ends with its
// patterns in parentheses is kept as it is.
QString QtFileFilter(const std::string& Filter);

class TQtPlatform : public Platform {
 public:
  TQtPlatform();
  ~TQtPlatform() override;

  // Gives Window a handle (never 0) for the core to post to. The handle dies
  // with the window; posts to a dead or unknown handle are dropped.
  TWindowHandle Register(QWidget* Window);
  QWidget* Window(TWindowHandle handle) const;

  // The pump runs QCoreApplication::processEvents only when CallsPerCheck
  // calls have passed since the last look at the clock and at least
  // MinInterval has gone by since the last processing. Defaults: 1000 calls,
  // 20 ms. Tests use (1, 0 ms) to process at every call.
  void SetThrottle(std::uint32_t CallsPerCheck, std::chrono::milliseconds MinInterval);
  // How often the pump really processed events, and the time that took.
  std::uint64_t EventRounds() const { return fEventRounds; }
  std::chrono::steady_clock::duration EventTime() const { return fEventTime; }

  void PostMessage(TWindowHandle handle, std::uint32_t Msg, std::intptr_t WParam,
                   std::intptr_t LParam) override;
  void ProcessMessages() override;
  // Processes events when none were for the throttle's interval.
  void KeepAlive() override;

  // QMessageBox with an OK button, captioned with the application's name.
  void ShowMessage(const std::string& Text) override;
  // QInputDialog with OK and Cancel; nothing on Cancel.
  std::optional<std::string> InputBox(const std::string& Caption, const std::string& Prompt,
                                      const std::string& Initial) override;
  std::string OpenFileDialog(const std::string& Filter, const std::string& InitialDir) override;
  std::string SaveFileDialog(const std::string& Filter, const std::string& InitialDir) override;
  // QDesktopServices::openUrl on the local file.
  bool OpenDocument(const std::string& Path) override;

 private:
  std::string FileDialog(bool Save, const std::string& Filter, const std::string& InitialDir);

  struct TWindowEntry {
    QPointer<QWidget> Window;
    QMetaObject::Connection OnDestroyed;
  };
  std::map<TWindowHandle, TWindowEntry> fWindows;
  TWindowHandle fNextHandle = 1;

  std::uint32_t fCallsPerCheck = 1000;
  std::uint32_t fCalls = 0;
  std::chrono::steady_clock::duration fMinInterval = std::chrono::milliseconds(20);
  std::optional<std::chrono::steady_clock::time_point> fLastRound;  // none yet
  std::uint64_t fEventRounds = 0;
  std::chrono::steady_clock::duration fEventTime{};
};

// The parent for a modal box: the active window, if any.
QWidget* DialogParent();

}  // namespace tavrix
