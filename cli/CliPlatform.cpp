#include "cli/CliPlatform.h"

#include "platform/Errors.h"

namespace tavrix {

namespace {

constexpr const char* kLaueCaption = "LaueGroup Needed";
constexpr std::string_view kLauePromptStart = "Please enter the Laue group of ";

// The phase name inside the Laue-group prompt, which starts with
// "Please enter the Laue group of " + name + ":" + CR LF.
std::string PhaseNameOfPrompt(const std::string& Prompt) {
  if (Prompt.compare(0, kLauePromptStart.size(), kLauePromptStart) != 0) return {};
  const std::size_t end = Prompt.find(":\r\n", kLauePromptStart.size());
  if (end == std::string::npos) return {};
  return Prompt.substr(kLauePromptStart.size(), end - kLauePromptStart.size());
}

}  // namespace

TCliPlatform::TCliPlatform(std::ostream& err, bool Terminal)
    : ConsolePlatform(err), fTerminal(Terminal), fBar(err) {}

void TCliPlatform::PostMessage(TWindowHandle handle, std::uint32_t Msg, std::intptr_t WParam,
                               std::intptr_t) {
  if (!fTerminal || Msg != WM_UPDATEPB) return;
  const char* label = nullptr;
  switch (static_cast<TStage>(handle)) {
    case TStage::Loading:
      label = "Loading";
      break;
    case TStage::Detecting:
      label = "Detecting";
      break;
    case TStage::Saving:
      label = "Saving";
      break;
  }
  if (label) fBar.Show(label, static_cast<int>(WParam));
}

void TCliPlatform::ShowMessage(const std::string& Text) {
  fBar.Clear();
  ++fShown;
  ConsolePlatform::ShowMessage(Text);
}

std::optional<std::string> TCliPlatform::InputBox(const std::string& Caption,
                                                  const std::string& Prompt,
                                                  const std::string& Initial) {
  if (Caption == kLaueCaption) {
    if (fLaueAnswer) return fLaueAnswer;
    const std::string name = PhaseNameOfPrompt(Prompt);
    throw Error("the phase " + (name.empty() ? std::string() : "\"" + name + "\" ") +
                "has no Laue group; give one with --laue-group N (1 to 11)");
  }
  return ConsolePlatform::InputBox(Caption, Prompt, Initial);
}

std::string TCliPlatform::SaveFileDialog(const std::string&, const std::string&) {
  if (fTemplate) return *fTemplate;
  fTemplateMissing = true;
  return {};
}

}  // namespace tavrix
