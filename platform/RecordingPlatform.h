// A platform for tests: keeps every post, message, prompt and dialog in the
// order they came, answers prompts and dialogs from scripts, and counts the
// message-pump calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace tavrix {

class RecordingPlatform : public Platform {
 public:
  struct Post {
    TWindowHandle handle;
    std::uint32_t Msg;
    std::intptr_t WParam;
    std::intptr_t LParam;
    bool operator==(const Post&) const = default;
  };
  struct Prompt {
    std::string Caption, Text, Initial;
  };
  struct Dialog {
    bool Save;  // false: open dialog
    std::string Filter, InitialDir;
  };

  void PostMessage(TWindowHandle handle, std::uint32_t Msg, std::intptr_t WParam,
                   std::intptr_t LParam) override;
  void ProcessMessages() override;
  void ShowMessage(const std::string& Text) override;
  std::optional<std::string> InputBox(const std::string& Caption, const std::string& Prompt,
                                      const std::string& Initial) override;
  std::string OpenFileDialog(const std::string& Filter, const std::string& InitialDir) override;
  std::string SaveFileDialog(const std::string& Filter, const std::string& InitialDir) override;
  bool OpenDocument(const std::string& Path) override;

  // The WParam of every WM_UPDATEPB post to handle, in order.
  std::vector<int> ProgressPositions(TWindowHandle handle) const;

  std::vector<Post> Posts;
  std::vector<std::string> Messages;
  std::vector<Prompt> Prompts;
  std::vector<Dialog> Dialogs;
  std::vector<std::string> OpenedDocuments;
  std::uint64_t PumpCount = 0;

  // Answers, used front to back. An input box without a scripted answer is
  // cancelled (nullopt); a dialog without one returns "" (cancelled).
  std::deque<std::optional<std::string>> InputAnswers;
  std::deque<std::string> DialogAnswers;
  bool OpenDocumentResult = true;

  // Called on every ProcessMessages, e.g. to click a button in the middle of
  // a long run.
  std::function<void()> OnProcessMessages;
};

}  // namespace tavrix
