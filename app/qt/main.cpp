// tavrix MAP: the desktop app. Ends at once without a path; ends with exit
// code 1 when the map cannot be loaded (after the message that says why).
#include <QApplication>
#include <clocale>

#include "app/qt/StartUp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavrix"));
  // Qt switched the C library to the user's locale; the core formats and
  // parses numbers with its own separator and must not see a comma there.
  std::setlocale(LC_NUMERIC, "C");

  const std::string path = argc > 1 ? std::string(argv[1]) : std::string();
  if (path.empty()) return 0;

  tavrix::TQtPlatform platform;
  tavrix::ScopedPlatform scope(platform);
  std::unique_ptr<tavrix::TForm1> form = tavrix::StartUp(platform, path);
  if (!form) return 1;
  form->show();
  return QApplication::exec();
}
