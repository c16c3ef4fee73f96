#include "cli/ProgressBar.h"

#include <algorithm>

namespace tavrix {

TProgressBar::TProgressBar(std::ostream& out, TClock Now)
    : fOut(out),
      fNow(Now ? std::move(Now) : TClock([] { return std::chrono::steady_clock::now(); })) {}

void TProgressBar::Show(std::string_view Label, int Position) {
  Position = std::clamp(Position, 0, 100);
  const bool newLabel = !fVisible || Label != fLabel;
  if (!newLabel && Position == fPosition) return;
  const auto now = fNow();
  // Redrawing a terminal line costs far more than the loops that post, which
  // post up to once per pixel.
  if (!newLabel && now - fLastDraw < kRedrawInterval) return;
  fLabel.assign(Label);
  fPosition = Position;
  fLastDraw = now;

  const int filled = Position * kBarWidth / 100;
  fLine.clear();
  fLine.push_back('\r');
  fLine += fLabel;
  if (fLabel.size() < 10) fLine.append(10 - fLabel.size(), ' ');
  fLine += " [";
  fLine.append(static_cast<std::size_t>(filled), '#');
  fLine.append(static_cast<std::size_t>(kBarWidth - filled), ' ');
  fLine += "] ";
  const std::string percent = std::to_string(Position);
  fLine.append(3 - std::min<std::size_t>(3, percent.size()), ' ');
  fLine += percent;
  fLine += '%';
  const std::size_t width = fLine.size() - 1;
  // A shorter line than the last one must blank the rest of it.
  if (width < fDrawnWidth) fLine.append(fDrawnWidth - width, ' ');
  fDrawnWidth = std::max(fDrawnWidth, width);
  fOut << fLine << std::flush;
  fVisible = true;
}

void TProgressBar::Clear() {
  if (!fVisible) return;
  fOut << '\r' << std::string(fDrawnWidth, ' ') << '\r' << std::flush;
  fVisible = false;
  fDrawnWidth = 0;
  fPosition = -1;
}

}  // namespace tavrix
