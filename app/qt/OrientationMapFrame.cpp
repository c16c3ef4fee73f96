#include "app/qt/OrientationMapFrame.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <vector>

namespace tavrix {

TImageControl::TImageControl(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Image1"));
  resize(0, 0);
}

void TImageControl::ShowCopy(const TPicture& Picture) {
  ShowScaled(Picture, Picture.Width, Picture.Height);
}

void TImageControl::ShowScaled(const TPicture& Picture, std::int32_t W, std::int32_t H) {
  if (Picture.Width == fPicture.Width && Picture.Height == fPicture.Height)
    std::copy(Picture.Pixels.begin(), Picture.Pixels.end(), fPicture.Pixels.begin());
  else
    fPicture = Picture;
  fWidth = std::max(W, 0);
  fHeight = std::max(H, 0);
  resize(fWidth, fHeight);
  update();
}

QImage TImageControl::Part(const QRect& r) const {
  QImage out(r.size(), QImage::Format_RGB888);
  if (out.isNull()) return out;  // too large to hold: the caller reports it
  if (fPicture.IsEmpty()) {
    out.fill(Qt::white);
    return out;
  }
  const std::int32_t srcW = fPicture.Width, srcH = fPicture.Height;
  std::vector<std::int32_t> column(static_cast<std::size_t>(r.width()));
  for (int x = 0; x < r.width(); ++x)
    column[x] = TGrainShell::ZoomSource(r.left() + x, srcW, fWidth);
  for (int y = 0; y < r.height(); ++y) {
    const std::int32_t sy = TGrainShell::ZoomSource(r.top() + y, srcH, fHeight);
    const std::uint8_t* srow = fPicture.Pixels.data() + static_cast<std::size_t>(sy) * srcW * 3;
    std::uint8_t* drow = out.scanLine(y);
    for (int x = 0; x < r.width(); ++x) {
      const std::uint8_t* s = srow + static_cast<std::size_t>(column[x]) * 3;
      drow[x * 3] = s[0];
      drow[x * 3 + 1] = s[1];
      drow[x * 3 + 2] = s[2];
    }
  }
  return out;
}

void TImageControl::paintEvent(QPaintEvent* e) {
  if (!HasPicture()) return;
  // Only the exposed part: a zoomed map may be far larger than the screen.
  const QRect r = e->rect() & QRect(0, 0, fWidth, fHeight);
  if (r.isEmpty()) return;
  QPainter painter(this);
  painter.drawImage(r.topLeft(), Part(r));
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
