#include "app/qt/OrientationMapFrame.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace tavrix {

TImageControl::TImageControl(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Image1"));
  resize(0, 0);
}

void TImageControl::SetPicture(TPicture Picture) {
  fView = QImage();
  fPicture = std::move(Picture);
  if (!fPicture.IsEmpty())
    fView = QImage(fPicture.Pixels.data(), fPicture.Width, fPicture.Height,
                   static_cast<qsizetype>(fPicture.Width) * 3, QImage::Format_RGB888);
  resize(fPicture.Width, fPicture.Height);
  update();
}

void TImageControl::ShowCopy(const TPicture& Picture) {
  if (Picture.IsEmpty() || Picture.Width != fPicture.Width || Picture.Height != fPicture.Height) {
    SetPicture(Picture);
    return;
  }
  std::copy(Picture.Pixels.begin(), Picture.Pixels.end(), fPicture.Pixels.begin());
  update();
}

void TImageControl::paintEvent(QPaintEvent* e) {
  if (fView.isNull()) return;
  QPainter painter(this);
  // Only the exposed part: a zoomed map may be far larger than the screen.
  const QRect r = e->rect() & fView.rect();
  painter.drawImage(r.topLeft(), fView, r);
}

TFrame2::TFrame2(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("Frame21"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The frame is no tab stop: focus goes round the panel's five controls.
  setFocusPolicy(Qt::NoFocus);
  Image1 = new TImageControl;
  setWidget(Image1);
}

}  // namespace tavrix
