/*
 * Forwards the core's desktop calls to the platform set by SetPlatform, or to a console platform
 * when none is set. SetPlatform also refreshes detail::gPump, so the inline ProcessMessages skips
 * platforms without a pump. ScopedPlatform keeps the raw previous pointer, so nested scopes unwind
 * in reverse order.
 */
#include "platform/Platform.h"

#include "platform/ConsolePlatform.h"

namespace tavrix {

namespace {
Platform& ConsoleDefault() {
  static ConsolePlatform console;
  return console;
}
Platform* gCurrent = nullptr;
}  // namespace

namespace detail {
Platform* gPump = nullptr;
}  // namespace detail

Platform& CurrentPlatform() {
  return gCurrent ? *gCurrent : ConsoleDefault();
}

void SetPlatform(Platform* p) {
  gCurrent = p;
  Platform& now = CurrentPlatform();
  // HasMessagePump is asked only here, so gPump follows a platform's answer at the time it was
  // set.
  detail::gPump = now.HasMessagePump() ? &now : nullptr;
}

// Saves gCurrent rather than CurrentPlatform(), so a previous null restores the console default.
ScopedPlatform::ScopedPlatform(Platform& p) : fPrevious(gCurrent) {
  SetPlatform(&p);
}

ScopedPlatform::~ScopedPlatform() {
  SetPlatform(fPrevious);
}

void PostProgress(TWindowHandle handle, int Position) {
  if (handle != 0) CurrentPlatform().PostMessage(handle, WM_UPDATEPB, Position, 0);
}

void ShowMessage(const std::string& Text) {
  CurrentPlatform().ShowMessage(Text);
}

std::optional<std::string> InputBox(const std::string& Caption, const std::string& Prompt,
                                    const std::string& Initial) {
  return CurrentPlatform().InputBox(Caption, Prompt, Initial);
}

std::string OpenFileDialog(const std::string& Filter, const std::string& InitialDir) {
  return CurrentPlatform().OpenFileDialog(Filter, InitialDir);
}

std::string SaveFileDialog(const std::string& Filter, const std::string& InitialDir) {
  return CurrentPlatform().SaveFileDialog(Filter, InitialDir);
}

bool OpenDocument(const std::string& Path) {
  return CurrentPlatform().OpenDocument(Path);
}

}  // namespace tavrix
