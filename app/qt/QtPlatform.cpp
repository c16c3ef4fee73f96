/*
 * Adapts the core's platform calls to Qt widgets. Register maps increasing handles to guarded
 * window pointers. PostMessage turns a post into a TWindowMessageEvent queued for that window,
 * which its event() handles the next time events are processed. ProcessMessages and KeepAlive
 * share one throttle state (last round time, minimum interval) and the round and time counters;
 * SetThrottle resets that state. The dialogs are parented on the active window and convert UTF-8
 * text and file-system-encoded paths to and from QString.
 */
#include "app/qt/QtPlatform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace tavrix {

namespace {

QString FromUtf8(const std::string& Text) {
  // The explicit length keeps any embedded NUL bytes instead of stopping at the first one.
  return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

// Paths go back to the core in the file system's own encoding.
std::string PathBytes(const QString& Path) {
  return QFile::encodeName(Path).toStdString();
}

}  // namespace

TWindowMessageEvent::TWindowMessageEvent(std::uint32_t Msg, std::intptr_t WParam,
                                         std::intptr_t LParam)
    : QEvent(EventType()), Msg(Msg), WParam(WParam), LParam(LParam) {}

QEvent::Type TWindowMessageEvent::EventType() {
  // Registered once per process by the function-local static, so every TWindowMessageEvent carries
  // the same type that event() handlers compare against.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Example: "CRY files (*.cry)|*.cry|Any|*.a;*.b|" splits into five parts. Pair 0 is kept as it
// stands because it ends with "(*.cry)". Pair 2 becomes "Any (*.a *.b)". The empty fifth part is
// skipped. The result is "CRY files (*.cry);;Any (*.a *.b)".
QString QtFileFilter(const std::string& Filter) {
  const QStringList parts = FromUtf8(Filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    const QString text = parts[i].trimmed();
    // With an odd part count, the last description has no patterns and falls through to "*" below.
    QString patterns = i + 1 < parts.size() ? parts[i + 1].trimmed() : QString();
    if (text.isEmpty() && patterns.isEmpty()) continue;  // the trailing '|'
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    if (patterns.isEmpty()) patterns = QStringLiteral("*");
    const QString tail = QLatin1Char('(') + patterns + QLatin1Char(')');
    // Qt reads the patterns from the last parentheses of a description, so
    // "CRY files (*.cry)" already says everything.
    filters << (text.endsWith(tail) ? text
                                    : (text.isEmpty() ? tail : text + QLatin1Char(' ') + tail));
  }
  return filters.join(QStringLiteral(";;"));
}

QWidget* DialogParent() {
  return QApplication::activeWindow();
}

TQtPlatform::TQtPlatform() = default;
TQtPlatform::~TQtPlatform() {
  // Windows that outlive the platform must not call back into it.
  for (auto& [handle, entry] : fWindows) QObject::disconnect(entry.OnDestroyed);
}

TWindowHandle TQtPlatform::Register(QWidget* Window) {
  // Handles start at 1 and only count up, so a handle freed by a destroyed window is not handed
  // out again.
  const TWindowHandle handle = fNextHandle++;
  // The lambda erases the entry when the window dies. The connection is kept so the destructor can
  // cut it.
  fWindows[handle] = {Window, QObject::connect(Window, &QObject::destroyed,
                                               [this, handle] { fWindows.erase(handle); })};
  return handle;
}

QWidget* TQtPlatform::Window(TWindowHandle handle) const {
  const auto it = fWindows.find(handle);
  // QPointer reads null once the widget is gone, even before the destroyed handler has run.
  return it == fWindows.end() ? nullptr : it->second.Window.data();
}

void TQtPlatform::SetThrottle(std::uint32_t CallsPerCheck, std::chrono::milliseconds MinInterval) {
  // A zero is stored as 1, which makes every call look at the clock.
  fCallsPerCheck = CallsPerCheck == 0 ? 1 : CallsPerCheck;
  fCalls = 0;
  fMinInterval = MinInterval;
  // Clearing the last round lets the very next check process events regardless of the interval.
  fLastRound.reset();
}

void TQtPlatform::PostMessage(TWindowHandle handle, std::uint32_t Msg, std::intptr_t WParam,
                              std::intptr_t LParam) {
  // Posts to a handle with no live window allocate nothing. Otherwise postEvent takes ownership of
  // the event.
  if (QWidget* window = Window(handle))
    QCoreApplication::postEvent(window, new TWindowMessageEvent(Msg, WParam, LParam));
}

void TQtPlatform::ProcessMessages() {
  // Called once per pixel by the long loops: most calls only count.
  if (++fCalls < fCallsPerCheck) return;
  fCalls = 0;
  const auto now = std::chrono::steady_clock::now();
  // A check that comes too soon still has its counter reset, so another full CallsPerCheck calls
  // pass before the next look.
  if (fLastRound && now - *fLastRound < fMinInterval) return;
  QCoreApplication::processEvents();
  ++fEventRounds;
  // The round time is taken after processing, so the interval runs from the end of a round.
  // fEventTime adds only the time spent inside processEvents.
  fLastRound = std::chrono::steady_clock::now();
  fEventTime += *fLastRound - now;
}

// Skips the call counter and applies only the interval. It shares fLastRound, so a round from
// either method delays the other.
void TQtPlatform::KeepAlive() {
  const auto now = std::chrono::steady_clock::now();
  if (fLastRound && now - *fLastRound < fMinInterval) return;
  QCoreApplication::processEvents();
  ++fEventRounds;
  fLastRound = std::chrono::steady_clock::now();
  fEventTime += *fLastRound - now;
}

void TQtPlatform::ShowMessage(const std::string& Text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), FromUtf8(Text),
                  QMessageBox::Ok, DialogParent());
  box.exec();
}

std::optional<std::string> TQtPlatform::InputBox(const std::string& Caption,
                                                 const std::string& Prompt,
                                                 const std::string& Initial) {
  QInputDialog dialog(DialogParent());
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(FromUtf8(Caption));
  // A label breaks lines at LF; a CR before it would show as a stray glyph.
  QString prompt = FromUtf8(Prompt);
  // Only CR LF pairs are replaced; a lone CR stays.
  prompt.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  dialog.setLabelText(prompt);
  dialog.setTextValue(FromUtf8(Initial));
  // Cancel or closing gives nullopt, while an accepted empty text gives an empty string.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

std::string TQtPlatform::FileDialog(bool Save, const std::string& Filter,
                                    const std::string& InitialDir) {
  QFileDialog dialog(DialogParent());
  dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving accepts a name that does not exist yet; opening requires an existing file.
  dialog.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const QString filter = QtFileFilter(Filter);
  if (!filter.isEmpty()) dialog.setNameFilters(filter.split(QStringLiteral(";;")));
  // decodeName is the inverse of PathBytes, so a path the core got back from a dialog round-trips.
  if (!InitialDir.empty()) dialog.setDirectory(QFile::decodeName(InitialDir.c_str()));
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  // Cancel and an empty selection both yield an empty string.
  return files.isEmpty() ? std::string() : PathBytes(files.front());
}

std::string TQtPlatform::OpenFileDialog(const std::string& Filter, const std::string& InitialDir) {
  return FileDialog(false, Filter, InitialDir);
}

std::string TQtPlatform::SaveFileDialog(const std::string& Filter, const std::string& InitialDir) {
  return FileDialog(true, Filter, InitialDir);
}

bool TQtPlatform::OpenDocument(const std::string& Path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(Path.c_str())));
}

}  // namespace tavrix
