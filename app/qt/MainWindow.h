// The main window: the panel with the two thresholds, "Detect", the progress
// bar, the status label, "re-Shuffle colors" and the band-contrast check box,
// and below it the scrolling grain map. The logic behind the controls is the
// shell's (TGrainShell); this window only wires it to Qt.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <QWindow>
#include <string>

#include "app/GrainShell.h"
#include "app/qt/OrientationMapFrame.h"
#include "app/qt/QtPlatform.h"

namespace tavrix {

// Tahoma 8 pt, or the desktop's own family at 8 pt where Tahoma is missing:
// the font of both windows.
QFont WindowFont();

class TForm1 : public QWidget, public TShellView {
 public:
  // Builds the window (not shown) and registers it with Platform for
  // progress posts.
  explicit TForm1(TQtPlatform& Platform, QWidget* parent = nullptr);
  ~TForm1() override;

  // Start-up's load: Label3 becomes P + " loaded", the map is read with
  // band contrast and band slope, progress going to SplashHandle. False when
  // the program is to end (P empty, or Read failed after its message).
  // Errors inside the file pass to the caller.
  bool FormCreate(const std::string& P, TWindowHandle SplashHandle);

  // The handle under which the core posts progress to this window.
  TWindowHandle Handle() const { return fHandle; }
  TGrainShell& Shell() { return fShell; }

  // Event handlers. Each shows an error that escapes it in a message box
  // and leaves the window usable.
  void Button1Click();  // "Detect"
  void Button2Click();  // "re-Shuffle colors"
  void CheckBox1Click();
  void Copy1Click();  // "Copy to clipboard"
  void FormMouseWheelDown();
  void FormMouseWheelUp();
  void WMUpdatePB(int Position);

  // TShellView.
  void SetStatus(const std::string& Text) override;
  void SetProgress(int Position) override;
  bool BandContrastTicked() const override;
  void ShowPicture(const TPicture& Picture) override;

  QFrame* Panel1;
  QLabel* Label1;
  QLineEdit* Edit1;
  QLabel* Label2;
  QLineEdit* Edit2;
  QPushButton* Button1;
  QProgressBar* ProgressBar1;
  QLabel* Label3;
  QPushButton* Button2;
  QCheckBox* CheckBox1;
  TFrame2* Frame21;
  TImageControl* Image1;
  // "Copy to clipboard" on the picture, on the frame around it and on the
  // panel.
  QMenu* PopupMenu1;
  QMenu* PopupMenu2;
  QMenu* PopupMenu3;
  QAction* Copy1;
  QAction* MenuItem1;
  QAction* MenuItem2;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  template <class F>
  void Guarded(F&& Handler);
  void redraw();

  TQtPlatform& fPlatform;
  TGrainShell fShell;
  TWindowHandle fHandle = 0;
  QPointer<QWindow> fWheelSource;
  int fWheelRest = 0;  // eighths of a degree not yet a whole notch
};

}  // namespace tavrix
