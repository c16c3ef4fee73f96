// The program's start-up: the splash window while the one map loads, then
// the main window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/qt/MainWindow.h"
#include "app/qt/QtPlatform.h"
#include "app/qt/SplashScreen.h"

namespace tavrix {

// Observers of start-up, for tests and tools: called with the splash window
// once it is shown, before loading begins.
struct TStartUpHooks {
  std::function<void(TSplash_screen&)> SplashShown;
};

// Shows the splash window, creates the main window and loads Path into it
// with the splash window's bar showing the progress, then removes the splash
// window and processes the pending events once. Returns the main window, not
// yet shown, or null when the program is to end: Path empty, loading failed
// after the loader's own message, or the file could not be read (its error
// shown in a message box).
std::unique_ptr<TForm1> StartUp(TQtPlatform& Platform, const std::string& Path,
                                const TStartUpHooks& Hooks = {});

}  // namespace tavrix
