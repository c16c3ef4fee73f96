// The scrolling frame below the main window's panel and the picture control
// in it, which takes the size of the picture it shows.
#pragma once

#include <QImage>
#include <QScrollArea>
#include <QWidget>

#include "app/GrainShell.h"

namespace tavrix {

// Image1: shows one TPicture at its own size (auto-size) or nothing.
class TImageControl : public QWidget {
 public:
  explicit TImageControl(QWidget* parent = nullptr);

  // Shows Picture (taken over, not copied) and takes its size.
  void SetPicture(TPicture Picture);
  // Shows a copy of Picture, in the buffer of the picture shown now when
  // both have the same size (recolouring a large map allocates nothing).
  void ShowCopy(const TPicture& Picture);
  bool HasPicture() const { return !fView.isNull(); }
  // The picture shown, as an image of its own (null when nothing is shown).
  QImage Image() const { return fView.copy(); }
  const TPicture& Picture() const { return fPicture; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  TPicture fPicture;
  QImage fView;  // reads fPicture's bytes in place: a zoomed map can be large
};

// Frame21: scrolls automatically when the picture is larger than itself.
class TFrame2 : public QScrollArea {
 public:
  explicit TFrame2(QWidget* parent = nullptr);
  TImageControl* Image1;
};

}  // namespace tavrix
