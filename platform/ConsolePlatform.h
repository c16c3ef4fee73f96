// The platform of programs without a desktop: messages go to standard error,
// dialogs are cancelled, the input box answers from a script.
#pragma once

#include <deque>
#include <iosfwd>
#include <string>

#include "platform/Platform.h"

namespace tavrix {

class ConsolePlatform : public Platform {
 public:
  ConsolePlatform();
  // Messages are written to `out` (standard error by default).
  explicit ConsolePlatform(std::ostream& out);

  // Progress posts are dropped; a front end that shows progress overrides it.
  void PostMessage(TWindowHandle handle, std::uint32_t Msg, std::intptr_t WParam,
                   std::intptr_t LParam) override;
  void ProcessMessages() override {}
  bool HasMessagePump() const override { return false; }

  // Writes Text and a line end.
  void ShowMessage(const std::string& Text) override;

  // Returns the next scripted answer. Without one it raises an Error that
  // names the caption: nobody is there to type an answer.
  std::optional<std::string> InputBox(const std::string& Caption, const std::string& Prompt,
                                      const std::string& Initial) override;
  void AddScriptedAnswer(std::string Answer);

  // Without a desktop every dialog is cancelled and nothing is opened.
  std::string OpenFileDialog(const std::string& Filter, const std::string& InitialDir) override;
  std::string SaveFileDialog(const std::string& Filter, const std::string& InitialDir) override;
  bool OpenDocument(const std::string& Path) override;

 private:
  std::ostream* fOut;
  std::deque<std::string> fAnswers;
};

}  // namespace tavrix
