// The borderless window shown while the one map of a session loads: a
// decorative picture, "Loading ..." and a progress bar moved by the loader's
// posted progress messages.
#pragma once

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

namespace tavrix {

class TSplash_screen : public QWidget {
 public:
  explicit TSplash_screen(QWidget* parent = nullptr);

  // WM_UPDATEPB: the bar goes to Position (0..100).
  void WMUpdatePB(int Position);

  QLabel* Image1;
  QLabel* Label1;
  QProgressBar* ProgressBar1;

 protected:
  bool event(QEvent* e) override;
};

// The splash picture, 602 x 343: a field of grains fading into white at the
// bottom, with the program's name. Drawn at run time, the same every time.
QImage SplashPicture();

}  // namespace tavrix
