#include "tests/qt/QtTestSupport.h"

#include <QFile>
#include <QStringList>
#include <set>
#include <stdexcept>

#include "tests/support/TestFiles.h"

namespace tavrix::test {

void WriteCutMap(const QString& Path, int Rows, const std::vector<std::pair<int, int>>& Unindexed) {
  QFile in(QString::fromStdString(BundledData("ti64-200x200.ang")));
  if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("bundled map missing");
  const QList<QByteArray> lines = in.readAll().split('\n');
  constexpr int kColumns = 200;
  std::set<int> unindexed;
  for (auto [x, y] : Unindexed) unindexed.insert(x + y * kColumns);

  QByteArray out;
  int pixel = 0;
  for (QByteArray line : lines) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.startsWith('#')) {
      if (line.startsWith("# NROWS:")) line = "# NROWS: " + QByteArray::number(Rows);
    } else {
      if (line.trimmed().isEmpty() || pixel >= Rows * kColumns) continue;
      if (unindexed.count(pixel)) {
        QList<QByteArray> words = line.simplified().split(' ');
        words[6] = "-1.000";
        line = "  " + words.join(' ');
      }
      ++pixel;
    }
    out += line + "\r\n";
  }
  QFile file(Path);
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
    throw std::runtime_error("cannot write the cut map");
}

}  // namespace tavrix::test
