/*
 * Builds the splash window. SplashPicture renders a fixed Voronoi image with the title. The
 * constructor lays that picture under a "Loading ..." label and a 0..100 progress bar, then
 * centres the window on the primary screen. event() routes posted window messages so that
 * WM_UPDATEPB moves the bar.
 */
#include "app/qt/SplashScreen.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <array>
#include <cmath>
#include <cstdint>

#include "app/qt/MainWindow.h"
#include "app/qt/QtPlatform.h"
#include "platform/Platform.h"

namespace tavrix {

namespace {

// The window, the picture label and the image itself all take this size.
constexpr int kWidth = 602;
constexpr int kHeight = 343;

}  // namespace

QImage SplashPicture() {
  // A Voronoi field of grain-like cells, pastel colours, fading out towards
  // the label and the bar at the bottom. Fixed seeds: the same picture on
  // every start.
  constexpr int kSeeds = 48;
  struct TSeed {
    int x, y;
    QRgb colour;
  };
  std::array<TSeed, kSeeds> seeds{};
  std::uint32_t state = 20240601u;
  // A linear congruential step. Dropping the low 8 bits avoids the low bits, which cycle with
  // short periods in such a generator.
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (TSeed& s : seeds) {
    s.x = static_cast<int>(next() % kWidth);
    // Seeds lie only in rows 0..259, in the part of the picture that is not fully faded.
    s.y = static_cast<int>(next() % 260);
    const int hue = static_cast<int>(next() % 360);
    // Saturation 70..129 at value 245 gives pale colours.
    s.colour = QColor::fromHsv(hue, 70 + static_cast<int>(next() % 60), 245).rgb();
  }
  QImage picture(kWidth, kHeight, QImage::Format_RGB32);
  for (int y = 0; y < kHeight; ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    // Fully coloured at the top, white from row 270 on.
    const double fade = y < 170 ? 1.0 : (y < 270 ? (270 - y) / 100.0 : 0.0);
    for (int x = 0; x < kWidth; ++x) {
      int best = 0;
      // -1 marks "not set yet"; real squared distances are never negative.
      long bestD = -1, secondD = -1;
      for (int k = 0; k < kSeeds; ++k) {
        const long dx = x - seeds[k].x, dy = y - seeds[k].y;
        const long d = dx * dx + dy * dy;
        // A new nearest seed pushes the old nearest down to second place.
        if (bestD < 0 || d < bestD) {
          secondD = bestD;
          best = k;
          bestD = d;
        } else if (secondD < 0 || d < secondD) {
          secondD = d;
        }
      }
      // Pixels nearly as close to their second seed as to the first lie on a
      // cell boundary.
      const bool boundary = std::sqrt(double(secondD)) - std::sqrt(double(bestD)) < 1.6;
      // The boundary grey goes through the same fade, so the lines also vanish towards the bottom.
      QRgb c = boundary ? qRgb(60, 60, 70) : seeds[best].colour;
      const auto mix = [fade](int v) { return static_cast<int>(255 - (255 - v) * fade); };
      line[x] = qRgb(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)));
    }
  }
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont title(QStringLiteral("Sans Serif"));
  title.setPixelSize(64);
  title.setBold(true);
  painter.setFont(title);
  const QRect titleBox(0, 50, kWidth, 90);
  painter.setPen(QColor(255, 255, 255, 200));
  // A translucent white copy offset by 2 pixels is drawn first, so the dark title sits on a light
  // shadow.
  painter.drawText(titleBox.translated(2, 2), Qt::AlignCenter, QStringLiteral("Tavrix"));
  painter.setPen(QColor(30, 40, 70));
  painter.drawText(titleBox, Qt::AlignCenter, QStringLiteral("Tavrix"));
  QFont sub(QStringLiteral("Sans Serif"));
  sub.setPixelSize(17);
  painter.setFont(sub);
  painter.drawText(QRect(0, 140, kWidth, 30), Qt::AlignCenter,
                   QStringLiteral("Grain detection for EBSD orientation maps"));
  return picture;
}

TSplash_screen::TSplash_screen(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("Splash_screen"));
  setWindowTitle(QStringLiteral("Splash_screen"));
  setFixedSize(kWidth, kHeight);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);
  setFont(WindowFont());

  // Created first and covering the whole window, so the label and bar created after it stack on
  // top.
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(0, 0, kWidth, kHeight);
  Image1->setPixmap(QPixmap::fromImage(SplashPicture()));

  Label1 = new QLabel(QStringLiteral("Loading ..."), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  // The label and the bar sit in rows around 288..305, where the picture has already faded to
  // white.
  Label1->move(8, 292);
  Label1->adjustSize();

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(66, 288, 528, 17);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  // Without a primary screen, the window keeps its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

void TSplash_screen::WMUpdatePB(int Position) {
  ProgressBar1->setValue(Position);
}

bool TSplash_screen::event(QEvent* e) {
  if (e->type() == TWindowMessageEvent::EventType()) {
    const auto* m = static_cast<TWindowMessageEvent*>(e);
    if (m->Msg == WM_UPDATEPB) WMUpdatePB(static_cast<int>(m->WParam));
    // Every window message is consumed here, including ones other than WM_UPDATEPB, and none reach
    // QWidget::event.
    return true;
  }
  return QWidget::event(e);
}

}  // namespace tavrix
