// Helpers of the Qt tests: a desktop whose message boxes, prompts, dialogs
// and document viewer are recording fakes (so nothing blocks), a way to
// answer a real modal dialog, and small map files cut from a bundled map.
#pragma once

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/qt/QtPlatform.h"

namespace tavrix::test {

// The real Qt platform (posts, pump, windows) with the desktop's blocking
// services replaced by recordings.
class TFakeDesktop : public TQtPlatform {
 public:
  void ShowMessage(const std::string& Text) override { Messages.push_back(Text); }
  std::optional<std::string> InputBox(const std::string& Caption, const std::string& Prompt,
                                      const std::string&) override {
    Prompts.push_back(Caption + "|" + Prompt);
    if (InputAnswers.empty()) return std::nullopt;
    auto answer = InputAnswers.front();
    InputAnswers.pop_front();
    return answer;
  }
  // Dialogs answer from DialogAnswers, front first ("" cancels), and are
  // kept in Dialogs as "open|filter|folder" or "save|filter|folder".
  std::string OpenFileDialog(const std::string& Filter, const std::string& Dir) override {
    return Dialog("open", Filter, Dir);
  }
  std::string SaveFileDialog(const std::string& Filter, const std::string& Dir) override {
    return Dialog("save", Filter, Dir);
  }
  bool OpenDocument(const std::string& Path) override {
    OpenedDocuments.push_back(Path);
    return false;  // as on a desktop without a viewer: callers ignore it
  }

  std::vector<std::string> Messages;
  std::vector<std::string> Prompts;
  std::vector<std::string> OpenedDocuments;
  std::deque<std::optional<std::string>> InputAnswers;
  std::vector<std::string> Dialogs;
  std::deque<std::string> DialogAnswers;

 private:
  std::string Dialog(const char* Kind, const std::string& Filter, const std::string& Dir) {
    Dialogs.push_back(std::string(Kind) + "|" + Filter + "|" + Dir);
    if (DialogAnswers.empty()) return {};
    std::string answer = DialogAnswers.front();
    DialogAnswers.pop_front();
    return answer;
  }
};

// Waits (processing events) for a modal dialog of type T, then calls Act on
// it; Act must close it. Gives up after a few seconds and rejects whatever
// modal dialog is open, so that a failing test cannot hang.
template <class T>
void WhenModal(std::function<void(T*)> Act, int triesLeft = 500) {
  QTimer::singleShot(10, [Act, triesLeft] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      Act(dialog);
    } else if (triesLeft > 0) {
      WhenModal<T>(Act, triesLeft - 1);
    } else if (QWidget* other = QApplication::activeModalWidget()) {
      other->close();
    }
  });
}

// Writes a copy of the bundled 200 x 200 ANG map cut to its first Rows rows
// into Path. The pixels listed in Unindexed get confidence index -1 (not
// indexed, phase 0).
void WriteCutMap(const QString& Path, int Rows, const std::vector<std::pair<int, int>>& Unindexed);

}  // namespace tavrix::test
