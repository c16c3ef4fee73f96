#include "app/qt/StartUp.h"

#include <QCoreApplication>
#include <exception>

namespace tavrix {

std::unique_ptr<TForm1> StartUp(TQtPlatform& Platform, const std::string& Path,
                                const TStartUpHooks& Hooks) {
  if (Path.empty()) return nullptr;
  auto splash = std::make_unique<TSplash_screen>();
  const TWindowHandle splashHandle = Platform.Register(splash.get());
  splash->show();
  // Painted now: the event loop does not run before loading starts.
  splash->repaint();
  QCoreApplication::processEvents();
  if (Hooks.SplashShown) Hooks.SplashShown(*splash);

  auto form = std::make_unique<TForm1>(Platform);
  bool loaded = false;
  try {
    loaded = form->FormCreate(Path, splashHandle);
  } catch (const std::exception& e) {
    // A file that breaks off half-way leaves a map nobody should detect on.
    tavrix::ShowMessage(e.what());
  }
  splash->hide();
  splash.reset();
  QCoreApplication::processEvents();
  if (!loaded) return nullptr;
  return form;
}

}  // namespace tavrix
