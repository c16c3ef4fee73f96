#include "platform/ConsolePlatform.h"

#include <iostream>

#include "platform/Errors.h"

namespace tavrix {

ConsolePlatform::ConsolePlatform() : fOut(&std::cerr) {}

ConsolePlatform::ConsolePlatform(std::ostream& out) : fOut(&out) {}

void ConsolePlatform::PostMessage(TWindowHandle, std::uint32_t, std::intptr_t, std::intptr_t) {}

void ConsolePlatform::ShowMessage(const std::string& Text) {
  *fOut << Text << '\n' << std::flush;
}

std::optional<std::string> ConsolePlatform::InputBox(const std::string& Caption, const std::string&,
                                                     const std::string&) {
  if (fAnswers.empty())
    throw Error("\"" + Caption +
                "\": an answer is needed, and there is no one to ask on the "
                "command line");
  std::string answer = std::move(fAnswers.front());
  fAnswers.pop_front();
  return answer;
}

void ConsolePlatform::AddScriptedAnswer(std::string Answer) {
  fAnswers.push_back(std::move(Answer));
}

std::string ConsolePlatform::OpenFileDialog(const std::string&, const std::string&) {
  return {};
}

std::string ConsolePlatform::SaveFileDialog(const std::string&, const std::string&) {
  return {};
}

bool ConsolePlatform::OpenDocument(const std::string&) {
  return false;
}

}  // namespace tavrix
