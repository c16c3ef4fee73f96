// The few desktop services the core asks for: progress posts, the message
// pump, message boxes, an input box, file dialogs and opening a document.
//
// The core never talks to a toolkit. It calls the free functions below, which
// forward to the current Platform: a console one by default (command line,
// servers), the Qt one in the desktop app, a recording one in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrix {

// A window handle as the core passes it around; 0 means "no window".
using TWindowHandle = std::uint32_t;

// The progress message: WParam is the new bar position 0..100, LParam is 0.
inline constexpr std::uint32_t WM_UPDATEPB = 0x0400;

class Platform {
 public:
  virtual ~Platform() = default;

  // Queues Msg for the window `handle` (never sent synchronously). The core
  // never calls this with handle 0.
  virtual void PostMessage(TWindowHandle handle, std::uint32_t Msg, std::intptr_t WParam,
                           std::intptr_t LParam) = 0;

  // Lets the toolkit handle pending window messages (repaints, queued
  // progress, user input). Called once per pixel in some loops: an
  // implementation must be cheap and throttle the real work itself.
  virtual void ProcessMessages() = 0;

  // False when ProcessMessages does nothing at all; the per-pixel calls then
  // cost one load and one test.
  virtual bool HasMessagePump() const { return true; }

  // A modal message box with an OK button.
  virtual void ShowMessage(const std::string& Text) = 0;

  // A modal input box with one edit field. Returns the text of the field, or
  // nothing when the user cancelled.
  virtual std::optional<std::string> InputBox(const std::string& Caption, const std::string& Prompt,
                                              const std::string& Initial) = 0;

  // Open and save dialogs. Filter uses the "Text|*.ext|Text|*.ext" form.
  // Return the chosen path, or an empty string when cancelled.
  virtual std::string OpenFileDialog(const std::string& Filter, const std::string& InitialDir) = 0;
  virtual std::string SaveFileDialog(const std::string& Filter, const std::string& InitialDir) = 0;

  // Opens Path with the desktop's default viewer. Returns false on failure;
  // callers that do not care ignore it.
  virtual bool OpenDocument(const std::string& Path) = 0;
};

// The platform in use. Never null: without SetPlatform it is the console one.
Platform& CurrentPlatform();

// Makes p the current platform (not owned; must outlive its use). nullptr
// restores the console platform.
void SetPlatform(Platform* p);

// Sets a platform for the lifetime of a scope and restores the previous one.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& p);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* fPrevious;
};

namespace detail {
// The current platform when it has a message pump, else null.
extern Platform* gPump;
}  // namespace detail

// Processes pending window messages; next to free without a desktop.
inline void ProcessMessages() {
  if (Platform* p = detail::gPump) p->ProcessMessages();
}

// Posts WM_UPDATEPB with Position to handle; does nothing when handle is 0.
void PostProgress(TWindowHandle handle, int Position);

// Shorthands for the current platform's services.
void ShowMessage(const std::string& Text);
std::optional<std::string> InputBox(const std::string& Caption, const std::string& Prompt,
                                    const std::string& Initial);
std::string OpenFileDialog(const std::string& Filter, const std::string& InitialDir);
std::string SaveFileDialog(const std::string& Filter, const std::string& InitialDir);
bool OpenDocument(const std::string& Path);

}  // namespace tavrix
