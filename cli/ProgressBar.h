// A one-line progress bar for a terminal: "Loading    [#####      ]  45%".
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace tavrix {

class TProgressBar {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;

  // Draws on out (a terminal). Now is the clock that rate-limits redraws; the
  // steady clock unless a test gives its own.
  explicit TProgressBar(std::ostream& out, TClock Now = {});

  // Shows Label at Position (0..100, clamped). A new label is drawn at once;
  // further positions of the same label at most every kRedrawInterval, so a
  // loop may call this for every pixel.
  void Show(std::string_view Label, int Position);

  // Erases the bar so that the next text starts on a clean line. Does
  // nothing when no bar is shown.
  void Clear();

  bool Visible() const { return fVisible; }

  static constexpr std::chrono::milliseconds kRedrawInterval{100};
  static constexpr int kBarWidth = 30;

 private:
  std::ostream& fOut;
  TClock fNow;
  std::string fLabel;
  int fPosition = -1;
  bool fVisible = false;
  std::size_t fDrawnWidth = 0;
  std::chrono::steady_clock::time_point fLastDraw{};
  std::string fLine;
};

}  // namespace tavrix
