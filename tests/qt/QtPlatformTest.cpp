// The Qt platform layer: queued progress posts, the throttled pump, and the
// real Qt dialogs behind the core's message box, input box, file dialogs
// and document viewer.
#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "app/qt/QtPlatform.h"
#include "orientation/CrySet.h"
#include "orientation/Phase.h"
#include "platform/Errors.h"
#include "tests/qt/QtTestSupport.h"

using namespace tavrix;
using tavrix::test::WhenModal;

namespace {

// A window that records the window messages it receives.
class TReceiver : public QWidget {
 public:
  std::vector<std::array<std::intptr_t, 3>> Received;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == TWindowMessageEvent::EventType()) {
      const auto* m = static_cast<TWindowMessageEvent*>(e);
      Received.push_back({static_cast<std::intptr_t>(m->Msg), m->WParam, m->LParam});
      return true;
    }
    return QWidget::event(e);
  }
};

}  // namespace

// Stands in for the desktop's viewer of local files.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Urls;
 public Q_SLOTS:
  void open(const QUrl& url) { Urls << url; }
};

class QtPlatformTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void filtersTakeQtsForm_data();
  void filtersTakeQtsForm();
  void postsAreQueuedForTheirWindowOnly();
  void thePumpProcessesOnlyEveryNthCallAndNotTooOften();
  void showMessageShowsABoxWithTheText();
  void inputBoxReturnsTheTextOrNothingOnCancel_data();
  void inputBoxReturnsTheTextOrNothingOnCancel();
  void laueGroupPromptGoesThroughTheInputBox();
  void fileDialogsOfferTheFilterAndReturnThePath();
  void openDocumentHandsTheFileToTheDesktop();
};

void QtPlatformTest::filtersTakeQtsForm_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("expected");
  QTest::newRow("crystal files") << "CRY files (*.cry)|*.cry|"
                                 << "CRY files (*.cry)";
  QTest::newRow("plain description") << "TSL files|*.ang"
                                     << "TSL files (*.ang)";
  QTest::newRow("two filters, two patterns") << "Maps|*.ang;*.cpr|All files|*.*"
                                             << "Maps (*.ang *.cpr);;All files (*.*)";
  QTest::newRow("no pattern") << "Anything"
                              << "Anything (*)";
  QTest::newRow("empty") << ""
                         << "";
}

void QtPlatformTest::filtersTakeQtsForm() {
  QFETCH(QString, filter);
  QFETCH(QString, expected);
  QCOMPARE(QtFileFilter(filter.toStdString()), expected);
}

void QtPlatformTest::postsAreQueuedForTheirWindowOnly() {
  TQtPlatform platform;
  auto first = std::make_unique<TReceiver>();
  TReceiver second;
  const TWindowHandle h1 = platform.Register(first.get());
  const TWindowHandle h2 = platform.Register(&second);
  QVERIFY(h1 != 0 && h2 != 0 && h1 != h2);
  QCOMPARE(platform.Window(h2), &second);

  platform.PostMessage(h1, WM_UPDATEPB, 42, 0);
  platform.PostMessage(h2, WM_UPDATEPB, 7, 3);
  platform.PostMessage(0, WM_UPDATEPB, 1, 0);
  platform.PostMessage(h2 + 100, WM_UPDATEPB, 1, 0);
  // Posted, not sent: nothing arrives before the event loop runs.
  QVERIFY(first->Received.empty());
  QVERIFY(second.Received.empty());
  QCoreApplication::processEvents();
  QCOMPARE(first->Received.size(), size_t(1));
  QCOMPARE(first->Received[0], (std::array<std::intptr_t, 3>{WM_UPDATEPB, 42, 0}));
  QCOMPARE(second.Received.size(), size_t(1));
  QCOMPARE(second.Received[0], (std::array<std::intptr_t, 3>{WM_UPDATEPB, 7, 3}));

  // A post queued for a window that goes away, and one to its dead handle,
  // are dropped.
  platform.PostMessage(h1, WM_UPDATEPB, 50, 0);
  first.reset();
  QCOMPARE(platform.Window(h1), nullptr);
  platform.PostMessage(h1, WM_UPDATEPB, 60, 0);
  QCoreApplication::processEvents();
  QCOMPARE(second.Received.size(), size_t(1));

  // A window that outlives its platform goes without calling back into it.
  auto survivor = std::make_unique<TReceiver>();
  {
    TQtPlatform shortLived;
    shortLived.Register(survivor.get());
  }
  survivor.reset();
}

void QtPlatformTest::thePumpProcessesOnlyEveryNthCallAndNotTooOften() {
  TQtPlatform platform;
  TReceiver window;
  const TWindowHandle h = platform.Register(&window);

  platform.SetThrottle(1000, std::chrono::milliseconds(0));
  platform.PostMessage(h, WM_UPDATEPB, 1, 0);
  for (int i = 0; i < 999; ++i) platform.ProcessMessages();
  QVERIFY(window.Received.empty());
  QCOMPARE(platform.EventRounds(), std::uint64_t(0));
  platform.ProcessMessages();
  QCOMPARE(window.Received.size(), size_t(1));
  QCOMPARE(platform.EventRounds(), std::uint64_t(1));

  // However often it is asked, the pump runs at most once per interval.
  platform.SetThrottle(1, std::chrono::hours(1));
  platform.ProcessMessages();
  QCOMPARE(platform.EventRounds(), std::uint64_t(2));
  platform.PostMessage(h, WM_UPDATEPB, 2, 0);
  for (int i = 0; i < 100; ++i) platform.ProcessMessages();
  QCOMPARE(platform.EventRounds(), std::uint64_t(2));
  QCOMPARE(window.Received.size(), size_t(1));
  QCoreApplication::processEvents();
  QCOMPARE(window.Received.size(), size_t(2));
}

void QtPlatformTest::showMessageShowsABoxWithTheText() {
  TQtPlatform platform;
  QString shown;
  bool hadOk = false;
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    shown = box->text();
    hadOk = box->button(QMessageBox::Ok) != nullptr;
    box->button(QMessageBox::Ok)->click();
  });
  platform.ShowMessage("The file /tmp/x \xC2\xB5m.ang does not exist!");
  QCOMPARE(shown, QString::fromUtf8("The file /tmp/x \xC2\xB5m.ang does not exist!"));
  QVERIFY(hadOk);
}

void QtPlatformTest::inputBoxReturnsTheTextOrNothingOnCancel_data() {
  QTest::addColumn<bool>("accept");
  QTest::newRow("OK") << true;
  QTest::newRow("Cancel") << false;
}

void QtPlatformTest::inputBoxReturnsTheTextOrNothingOnCancel() {
  QFETCH(bool, accept);
  TQtPlatform platform;
  QString caption, label, initial;
  WhenModal<QInputDialog>([&](QInputDialog* dialog) {
    caption = dialog->windowTitle();
    label = dialog->labelText();
    initial = dialog->textValue();
    dialog->setTextValue(QStringLiteral("7"));
    accept ? dialog->accept() : dialog->reject();
  });
  const std::optional<std::string> answer =
      platform.InputBox("LaueGroup Needed", "first line:\r\nsecond line\r\n", "start");
  QCOMPARE(caption, QStringLiteral("LaueGroup Needed"));
  QCOMPARE(label, QStringLiteral("first line:\nsecond line\n"));
  QCOMPARE(initial, QStringLiteral("start"));
  if (accept)
    QCOMPARE(answer, std::optional<std::string>("7"));
  else
    QVERIFY(!answer.has_value());
}

void QtPlatformTest::laueGroupPromptGoesThroughTheInputBox() {
  TQtPlatform platform;
  ScopedPlatform scope(platform);
  TCrySet cry{};
  std::memcpy(cry.StructureName, "Zr", 3);
  cry.LaueGroup = 12;
  QString label;
  WhenModal<QInputDialog>([&](QInputDialog* dialog) {
    label = dialog->labelText();
    dialog->setTextValue(QStringLiteral("7"));
    dialog->accept();
  });
  const TPhase phase(cry);
  QCOMPARE(phase.LaueGroup, 7);
  QCOMPARE(phase.Sym.size(), size_t(6));
  QVERIFY(label.startsWith(QStringLiteral("Please enter the Laue group of Zr:\n1 : Triclinic\n")));

  // Cancel leaves an empty text, which is no number.
  WhenModal<QInputDialog>([](QInputDialog* dialog) { dialog->reject(); });
  QVERIFY_THROWS_EXCEPTION(ConvertError, TPhase{cry});
}

void QtPlatformTest::fileDialogsOfferTheFilterAndReturnThePath() {
  TQtPlatform platform;
  QTemporaryDir dir;
  const QString chosen = dir.filePath(QStringLiteral("Zr.cry"));
  {
    QFile f(chosen);
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  QStringList filters;
  QString directory;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    filters = dialog->nameFilters();
    directory = dialog->directory().absolutePath();
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    dialog->selectFile(chosen);
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
  });
  QCOMPARE(platform.OpenFileDialog("CRY files (*.cry)|*.cry|", dir.path().toStdString()),
           chosen.toStdString());
  QCOMPARE(filters, QStringList{QStringLiteral("CRY files (*.cry)")});
  QCOMPARE(directory, QDir(dir.path()).absolutePath());

  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    filters = dialog->nameFilters();
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->reject();
  });
  QCOMPARE(platform.SaveFileDialog("TSL files|*.ang", dir.path().toStdString()), std::string());
  QCOMPARE(filters, QStringList{QStringLiteral("TSL files (*.ang)")});
}

void QtPlatformTest::openDocumentHandsTheFileToTheDesktop() {
  TQtPlatform platform;
  TUrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
  QVERIFY(platform.OpenDocument("/data/scans/sample_MisStat_6_6.txt"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  QCOMPARE(catcher.Urls,
           QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/data/scans/sample_MisStat_6_6.txt"))});
}

QTEST_MAIN(QtPlatformTest)
#include "QtPlatformTest.moc"
