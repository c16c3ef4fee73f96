#include "app/qt/HistogramWindow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/NumberText.h"

namespace tavrix {

namespace {

constexpr int kLeft = 56, kRight = 16, kTop = 12, kBottom = 44;

QString Number(double v) {
  return QString::fromStdString(FormatGeneral(v, 4, 1, LocaleDecimalSeparator()));
}

// A step of 1, 2 or 5 times a power of ten that cuts Range into about Parts.
double NiceStep(double Range, int Parts) {
  const double raw = Range / Parts;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0})
    if (m * decade >= raw) return m * decade;
  return 10 * decade;
}

}  // namespace

THistogramPlot::THistogramPlot(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HistogramPlot"));
  setMinimumSize(360, 240);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

void THistogramPlot::SetHistogram(TGrainSizeHistogram Histogram) {
  fHistogram = std::move(Histogram);
  update();
}

QRect THistogramPlot::PlotArea() const {
  return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight),
               std::max(1, height() - kTop - kBottom));
}

void THistogramPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = PlotArea();
  const TGrainSizeHistogram& h = fHistogram;
  painter.setPen(Qt::black);
  if (h.Counts.empty()) {
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No grains: detect them first."));
    return;
  }
  const std::int64_t top =
      std::max<std::int64_t>(1, *std::max_element(h.Counts.begin(), h.Counts.end()));
  const double countStep = std::max(1.0, NiceStep(static_cast<double>(top), 5));
  const double yMax = std::ceil(static_cast<double>(top) / countStep) * countStep;
  const auto At = [&](double v) { return h.Logarithmic ? std::log10(v) : v; };
  const double x0 = At(h.Edges.front()), x1 = At(h.Edges.back());
  const auto X = [&](double v) { return area.left() + (At(v) - x0) / (x1 - x0) * area.width(); };
  const auto Y = [&](double count) { return area.bottom() - count / yMax * area.height(); };

  // Bars.
  painter.setPen(QColor(40, 70, 120));
  painter.setBrush(QColor(110, 150, 210));
  for (std::size_t k = 0; k < h.Counts.size(); ++k) {
    if (h.Counts[k] == 0) continue;
    const QRectF bar(QPointF(X(h.Edges[k]), Y(static_cast<double>(h.Counts[k]))),
                     QPointF(X(h.Edges[k + 1]), area.bottom()));
    painter.drawRect(bar);
  }

  // Axes, ticks and labels.
  painter.setPen(Qt::black);
  painter.setBrush(Qt::NoBrush);
  painter.drawLine(area.bottomLeft(), area.bottomRight());
  painter.drawLine(area.bottomLeft(), area.topLeft());
  const QFontMetrics metrics(font());
  for (double c = 0; c <= yMax + 0.5 * countStep; c += countStep) {
    const int y = static_cast<int>(std::lround(Y(c)));
    painter.drawLine(area.left() - 4, y, area.left(), y);
    const QString text = QString::number(static_cast<qint64>(std::llround(c)));
    painter.drawText(area.left() - 6 - metrics.horizontalAdvance(text), y + metrics.ascent() / 2,
                     text);
  }
  std::vector<double> ticks;
  if (h.Logarithmic) {
    for (double decade = std::pow(10.0, std::floor(x0)); decade <= h.Edges.back() * 1.0001;
         decade *= 10)
      for (const double m : {1.0, 2.0, 5.0})
        if (m * decade >= h.Edges.front() * 0.9999 && m * decade <= h.Edges.back() * 1.0001)
          ticks.push_back(m * decade);
  } else {
    const double step = NiceStep(x1 - x0, 6);
    for (double v = 0; v <= x1 * 1.0001; v += step) ticks.push_back(v);
  }
  for (const double v : ticks) {
    const int x = static_cast<int>(std::lround(X(v)));
    painter.drawLine(x, area.bottom(), x, area.bottom() + 4);
    const QString text = Number(v);
    painter.drawText(x - metrics.horizontalAdvance(text) / 2, area.bottom() + 6 + metrics.ascent(),
                     text);
  }
  const QString xTitle = QStringLiteral("Equivalent circle diameter (\u00B5m)") +
                         (h.Logarithmic ? QStringLiteral(", logarithmic") : QString());
  painter.drawText(
      QRect(area.left(), height() - metrics.height() - 4, area.width(), metrics.height()),
      Qt::AlignHCenter, xTitle);
  painter.save();
  painter.translate(12, area.center().y());
  painter.rotate(-90);
  painter.drawText(QRect(-area.height() / 2, -metrics.ascent(), area.height(), metrics.height()),
                   Qt::AlignHCenter, QStringLiteral("Grains"));
  painter.restore();
}

TGrainSizeWindow::TGrainSizeWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("GrainSizeWindow"));
  setWindowTitle(QStringLiteral("Grain sizes"));
  AxisBox = new QComboBox(this);
  AxisBox->setObjectName(QStringLiteral("AxisBox"));
  AxisBox->addItems({QStringLiteral("Linear"), QStringLiteral("Logarithmic")});
  Summary = new QLabel(this);
  Summary->setObjectName(QStringLiteral("Summary"));
  Plot = new THistogramPlot(this);
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(QStringLiteral("Diameter axis:"), this));
  bar->addWidget(AxisBox);
  bar->addSpacing(12);
  bar->addWidget(Summary, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(Plot, 1);
  connect(AxisBox, &QComboBox::currentIndexChanged, this, [this] { Rebin(); });
  resize(520, 360);
  Rebin();
}

void TGrainSizeWindow::SetDiameters(std::vector<double> Diameters) {
  fDiameters = std::move(Diameters);
  Rebin();
}

void TGrainSizeWindow::SetLogarithmic(bool Logarithmic) {
  AxisBox->setCurrentIndex(Logarithmic ? 1 : 0);
}

void TGrainSizeWindow::Rebin() {
  Plot->SetHistogram(GrainSizeHistogram(fDiameters, Logarithmic()));
  if (fDiameters.empty()) {
    Summary->setText(QStringLiteral("No grains yet"));
    return;
  }
  std::vector<double> sorted = fDiameters;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (const double d : sorted) sum += d;
  const std::size_t n = sorted.size();
  const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  Summary->setText(QStringLiteral("%1 grains, mean %2 \u00B5m, median %3 \u00B5m")
                       .arg(n)
                       .arg(Number(sum / static_cast<double>(n)), Number(median)));
}

}  // namespace tavrix
