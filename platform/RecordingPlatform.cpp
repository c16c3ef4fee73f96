/*
 * A test double that appends each call's arguments to public vectors in call order and answers
 * InputBox and the dialogs from scripted deques, front first. Open and save dialogs share
 * DialogAnswers, so answers are used in call order across both kinds, and Dialog.Save tells them
 * apart.
 */
#include "platform/RecordingPlatform.h"

namespace tavrix {

void RecordingPlatform::PostMessage(TWindowHandle handle, std::uint32_t Msg, std::intptr_t WParam,
                                    std::intptr_t LParam) {
  Posts.push_back({handle, Msg, WParam, LParam});
}

void RecordingPlatform::ProcessMessages() {
  // Counted before the callback runs, so the callback sees a count that includes this call.
  ++PumpCount;
  if (OnProcessMessages) OnProcessMessages();
}

void RecordingPlatform::ShowMessage(const std::string& Text) {
  Messages.push_back(Text);
}

std::optional<std::string> RecordingPlatform::InputBox(const std::string& Caption,
                                                       const std::string& Prompt,
                                                       const std::string& Initial) {
  Prompts.push_back({Caption, Prompt, Initial});
  // An empty script and a scripted nullopt both reach the caller as a cancel.
  if (InputAnswers.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(InputAnswers.front());
  InputAnswers.pop_front();
  return answer;
}

std::string RecordingPlatform::OpenFileDialog(const std::string& Filter,
                                              const std::string& InitialDir) {
  Dialogs.push_back({false, Filter, InitialDir});
  // An empty string is what callers treat as a cancelled dialog.
  if (DialogAnswers.empty()) return {};
  std::string answer = std::move(DialogAnswers.front());
  DialogAnswers.pop_front();
  return answer;
}

std::string RecordingPlatform::SaveFileDialog(const std::string& Filter,
                                              const std::string& InitialDir) {
  Dialogs.push_back({true, Filter, InitialDir});
  if (DialogAnswers.empty()) return {};
  std::string answer = std::move(DialogAnswers.front());
  DialogAnswers.pop_front();
  return answer;
}

bool RecordingPlatform::OpenDocument(const std::string& Path) {
  OpenedDocuments.push_back(Path);
  return OpenDocumentResult;
}

// Other handles and messages are skipped: posts to 7 with 10, to 8 with 20 and to 7 with 30 give
// {10, 30} for handle 7.
std::vector<int> RecordingPlatform::ProgressPositions(TWindowHandle handle) const {
  std::vector<int> positions;
  for (const Post& p : Posts)
    if (p.handle == handle && p.Msg == WM_UPDATEPB) positions.push_back(static_cast<int>(p.WParam));
  return positions;
}

}  // namespace tavrix
