// The platform of tavrix-cli: the console platform with a progress bar on a
// terminal, answers to the Laue-group prompt and to the template dialog from
// the command line, and a count of the messages shown.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "cli/ProgressBar.h"
#include "platform/ConsolePlatform.h"

namespace tavrix {

class TCliPlatform : public ConsolePlatform {
 public:
  // The window handles the command line hands to the core; each names the
  // stage its bar shows.
  enum class TStage : TWindowHandle { Loading = 1, Detecting = 2, Saving = 3 };

  // Messages and the bar go to err; the bar only when Terminal is true.
  TCliPlatform(std::ostream& err, bool Terminal);

  // The Laue group given with --laue-group: the answer to every Laue-group
  // prompt. Without it a prompt raises an Error that says how to give one.
  void SetLaueGroupAnswer(std::optional<std::string> Answer) { fLaueAnswer = std::move(Answer); }
  // The template given with --template: the answer to every save dialog.
  // Without it the dialog is cancelled.
  void SetTemplateAnswer(std::optional<std::string> Path) { fTemplate = std::move(Path); }

  // The handle to pass to the core for a stage: 0 (no progress posts at all)
  // when err is not a terminal.
  TWindowHandle Handle(TStage Stage) const {
    return fTerminal ? static_cast<TWindowHandle>(Stage) : 0;
  }

  // Erases the bar before other text goes to the terminal.
  void ClearProgress() { fBar.Clear(); }

  // Messages shown so far (a way to tell a quiet failure from a reported one).
  int MessagesShown() const { return fShown; }
  // Whether a save dialog was cancelled for want of --template.
  bool TemplateMissing() const { return fTemplateMissing; }

  void PostMessage(TWindowHandle handle, std::uint32_t Msg, std::intptr_t WParam,
                   std::intptr_t LParam) override;
  void ShowMessage(const std::string& Text) override;
  std::optional<std::string> InputBox(const std::string& Caption, const std::string& Prompt,
                                      const std::string& Initial) override;
  std::string SaveFileDialog(const std::string& Filter, const std::string& InitialDir) override;

 private:
  bool fTerminal;
  TProgressBar fBar;
  std::optional<std::string> fLaueAnswer;
  std::optional<std::string> fTemplate;
  int fShown = 0;
  bool fTemplateMissing = false;
};

}  // namespace tavrix
