/*
 * Tests the project library, which opens a text project file together with its binary record file
 * and writes the pair back. A project is opened with PrjOpen and then queried or changed through
 * the integer handle it returns. Results come from the header, the phases and the per-record
 * measurements, and PrjClose ends the handle; OpenProject ties that close to a test's scope. Each
 * variant is made by string replacement on a fixture project, so it differs from a working file in
 * one key. Failures are checked through FileError messages that must name the file, the key and
 * the value found. Saves are checked to leave the old files byte-identical when they fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "map/Channel5Lib.h"
#include "platform/Errors.h"
#include "tests/map/ProjectFixtures.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using test::ReadBytes;
using test::Replaced;
using test::SampleRecords;
using test::SmallCpr;
using test::TempDir;
using test::WriteBytes;
using test::WriteProjectFiles;
using ::testing::HasSubstr;

// Opens a project for one test and closes it at the end.
class OpenProject {
 public:
  // The handle is taken in the member initializer, so a PrjOpen that throws leaves no object whose
  // destructor would call PrjClose.
  explicit OpenProject(const std::string& Path) : fID(PrjOpen(Path, 0)) {}
  ~OpenProject() { PrjClose(fID); }
  // Copying is deleted because two copies would each call PrjClose on the same handle.
  OpenProject(const OpenProject&) = delete;
  OpenProject& operator=(const OpenProject&) = delete;
  // Unary * yields the raw handle that every library call takes.
  std::int32_t operator*() const { return fID; }

 private:
  std::int32_t fID;
};

// The library's character fields are fixed arrays that may be full with no NUL (the 21-byte name
// checked further down is one), so strnlen bounds the scan at Size.
std::string CString(const char* Field, std::size_t Size) {
  return std::string(Field, strnlen(Field, Size));
}

// Gives the bit pattern of a float, so tests can require the exact rounding of a stored value
// rather than an approximate equality; memcpy copies the bytes without breaking aliasing rules.
std::uint32_t Bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// The message of the FileError that opening Path raises, or "" when it opens.
std::string OpenError(const std::string& Path) {
  // A project that opens is closed at once so no handle leaks, and the empty return then means it
  // opened; only FileError is caught, so any other exception still fails the test.
  try {
    PrjClose(PrjOpen(Path, 0));
  } catch (const FileError& e) {
    return e.what();
  }
  return {};
}

// Uses a bundled real 25 x 25 project rather than a fixture, so the reader is checked against a
// file it did not write.
TEST(Channel5Lib, ReadsTheRealSampleProject) {
  OpenProject p(test::BundledData("defdap-25x25.cpr"));
  EXPECT_GT(*p, 0);
  EXPECT_EQ(PrjGetProjectMode(*p), kProjectModeRegularGrid);
  EXPECT_EQ(PrjGetXCells(*p), 25);
  EXPECT_EQ(PrjGetYCells(*p), 25);

  TPrjHeader header;
  // The record is filled with 0xAB first, so any byte HeadGet leaves unwritten would show up as
  // nonzero in the Reserved0 check below.
  std::memset(&header, 0xAB, sizeof header);
  HeadGet(header, *p);
  double step[2];
  // Two doubles are copied straight from byte offset 1816 of the header record rather than through
  // named members; both must be 0.12.
  std::memcpy(step, reinterpret_cast<const char*>(&header) + 1816, sizeof step);
  EXPECT_EQ(step[0], 0.12);
  EXPECT_EQ(step[1], 0.12);
  EXPECT_EQ(header.Reserved0[0], 0);  // the rest of the record is cleared

  ASSERT_EQ(PhaseGetCount(*p), 1);
  TCrySet cry;
  PhaseGetCrySet(cry, *p, 1);
  // 21 and 81 are the sizes of the name and reference arrays, used the same way in every test
  // here.
  EXPECT_EQ(CString(cry.StructureName, 21), "Ni-superalloy");
  EXPECT_EQ(CString(cry.Reference, 81), "Generic superalloy");
  EXPECT_EQ(cry.aCell, 3.57f);
  EXPECT_EQ(cry.cCell, 3.57f);
  EXPECT_EQ(cry.alfa, 90.0f);
  EXPECT_EQ(cry.gamma, 90.0f);
  EXPECT_EQ(cry.LaueGroup, 11);
  EXPECT_EQ(cry.SpaceGroup, 225);

  // Record 0 as the twin .ctf shows it: phase 1, 258.52 42.650 87.222 degrees,
  // BC 59, BS 45; record 2 starts the second orientation.
  EXPECT_EQ(MeasGetPhaseID(*p, 0), 1);
  // Angles come back in radians; each tolerance is half a unit in the last decimal place of the
  // expected degrees.
  EXPECT_NEAR(MeasGetEuler1(*p, 0) * 180 / M_PI, 258.52, 0.005);
  EXPECT_NEAR(MeasGetEuler2(*p, 0) * 180 / M_PI, 42.650, 0.0005);
  EXPECT_NEAR(MeasGetEuler3(*p, 0) * 180 / M_PI, 87.222, 0.0005);
  EXPECT_EQ(MeasGetBandContrast(*p, 0), 59);
  EXPECT_EQ(MeasGetBandSlope(*p, 0), 45);
  EXPECT_NEAR(MeasGetEuler1(*p, 2) * 180 / M_PI, 3.8914, 0.00005);
  // Record 624 is the last of 625; its band contrast must equal the raw byte at offset 17 of that
  // 25-byte record in the data file.
  EXPECT_EQ(MeasGetBandContrast(*p, 624),
            static_cast<std::uint8_t>(ReadBytes(PrjGetDataFilename(*p))[624 * 25 + 17]));
}

// Two opens of the same path give two distinct handles, each with its own lifetime.
TEST(Channel5Lib, HandlesAreSmallPositiveAndDieWithPrjClose) {
  TempDir dir;
  const std::string path =
      WriteProjectFiles(dir, "m", SmallCpr(2, 2), RecordBytes(SampleRecords(4)));
  const std::int32_t a = PrjOpen(path, 0);
  const std::int32_t b = PrjOpen(path, 0);
  EXPECT_GT(a, 0);
  EXPECT_NE(a, b);
  // A handle maps to a zero-based slot one below its value: handle b sits at b - 1.
  EXPECT_EQ(PrjGetIndexFromPrjID(b), b - 1);
  PrjClose(a);
  // Once closed, a handle is refused with Error by both project and measurement calls.
  EXPECT_THROW(PrjGetXCells(a), Error);
  EXPECT_THROW(MeasGetPhaseID(a, 0), Error);
  EXPECT_EQ(PrjGetXCells(b), 2);  // the other handle lives on
  const std::int32_t c = PrjOpen(path, 0);
  // After a close, the next open reuses the smallest freed number, so c equals a.
  EXPECT_EQ(c, a);  // the freed number is handed out again
  PrjClose(b);
  PrjClose(c);
  // Zero, a negative value and a number far beyond any open handle are all refused.
  for (std::int32_t bad : {0, -1, 1000000})
    EXPECT_THROW(UpdateAllClients(bad, 9, 1, 0), Error) << bad;
}

// A 2 x 2 map has records 0 to 3; -1, 4 and the largest int32 are refused for both reading and
// writing.
TEST(Channel5Lib, MeasurementsOutsideTheMapAreRefused) {
  TempDir dir;
  const std::string path =
      WriteProjectFiles(dir, "m", SmallCpr(2, 2), RecordBytes(SampleRecords(4)));
  OpenProject p(path);
  for (std::int32_t index : {-1, 4, 2147483647}) {
    EXPECT_THROW(MeasGetEuler1(*p, index), FileError) << index;
    EXPECT_THROW(MeasSetBandContrast(*p, index, 1), FileError) << index;
  }
}

TEST(Channel5Lib, ToleratesTheVariantsOfRealProjectFiles) {
  const std::string base = SmallCpr(2, 2);
  // Strips every CR, leaving bare LF line ends.
  auto lf = [](std::string s) {
    std::erase(s, '\r');
    return s;
  };
  // Strips every LF, leaving CR-only line ends.
  auto cr = [](std::string s) {
    std::erase(s, '\n');
    return s;
  };
  struct Case {
    const char* what;
    std::string cpr;
  } cases[] = {
      {"LF line ends", lf(base)},
      {"CR line ends", cr(base)},
      {"capitalised lattice keys and upper-case names",
       Replaced(Replaced(Replaced(Replaced(base, "a=3.52", "A=3.52"), "alpha=90", "Alpha=90"),
                         "xCells", "XCELLS"),
                "[Phase1]", "[PHASE1]")},
      {"Count after the field list and sections reordered",
       Replaced(Replaced(base, "[Fields]\r\nCount=9\r\n", "[Fields]\r\n"), "Field9=12\r\n",
                "Field9=12\r\nCount=9\r\n") +
           "[General]\r\nNotes=late\r\n"},
      {"blank lines, comments and trailing spaces",
       Replaced(Replaced(base, "[Job]\r\n", "\r\n; a comment\r\n[Job]\r\n\r\n"), "GridDistX=0.5",
                "GridDistX=0.5   ")},
      {"a value holding '=' and a key split on the first one",
       Replaced(base, "Reference=[Ni.cry]", "Reference=a=b\\c&d")},
      {"no JobMode", Replaced(base, "JobMode=RegularGrid\r\n", "")},
  };
  // Every variant gets its own directory and pair, and must parse to the same mode, cells, steps,
  // lattice and phase as the unchanged fixture.
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = WriteProjectFiles(dir, "m", c.cpr, RecordBytes(SampleRecords(4)));
    OpenProject p(path);
    EXPECT_EQ(PrjGetProjectMode(*p), kProjectModeRegularGrid) << c.what;
    EXPECT_EQ(PrjGetXCells(*p), 2) << c.what;
    TPrjHeader header;
    HeadGet(header, *p);
    // 0.5 must survive the trailing spaces added in one variant, since the value is compared
    // exactly.
    EXPECT_EQ(header.XStep, 0.5) << c.what;
    EXPECT_EQ(header.YStep, 0.25) << c.what;
    TCrySet cry;
    PhaseGetCrySet(cry, *p, 1);
    EXPECT_EQ(cry.aCell, 3.52f) << c.what;
    EXPECT_EQ(cry.alfa, 90.0f) << c.what;
    EXPECT_EQ(MeasGetPhaseID(*p, 1), 1) << c.what;
  }
}

// The data file's name is matched to the project's whatever the extension's case, and
// PrjGetDataFilename returns the name as it is on disk.
TEST(Channel5Lib, TheDataFileIsFoundWhateverTheCaseOfItsExtension) {
  TempDir dir;
  WriteBytes(dir.File("Scan.CRC"), RecordBytes(SampleRecords(4)));
  WriteBytes(dir.File("Scan.CPR"), SmallCpr(2, 2));
  OpenProject p(dir.File("Scan.CPR"));
  EXPECT_EQ(PrjGetDataFilename(*p), dir.File("Scan.CRC"));
  // 13 is the band contrast SampleRecords gives record 3, which proves the data file was actually
  // read.
  EXPECT_EQ(MeasGetBandContrast(*p, 3), 13);
}

// By this table, space groups 1–2 give Laue group 1, 3–15 give 2, 16–74 give 3, 75–88 give 4,
// 89–142 give 5, 143–148 give 6, 149–167 give 7, 168–176 give 8, 177–194 give 9, 195–206 give 10
// and 207–230 give 11. Group 0, 231 or no space group at all gives 12.
TEST(Channel5Lib, ALaueGroupMissingFromThePhaseComesFromTheSpaceGroup) {
  struct Case {
    std::string laueLine, spaceLine;
    std::int32_t laue;
  } cases[] = {
      {"", "SpaceGroup=1", 1},
      {"", "SpaceGroup=2", 1},
      {"", "SpaceGroup=3", 2},
      {"", "SpaceGroup=15", 2},
      {"", "SpaceGroup=16", 3},
      {"", "SpaceGroup=74", 3},
      {"", "SpaceGroup=75", 4},
      {"", "SpaceGroup=88", 4},
      {"", "SpaceGroup=89", 5},
      {"", "SpaceGroup=142", 5},
      {"", "SpaceGroup=143", 6},
      {"", "SpaceGroup=148", 6},
      {"", "SpaceGroup=149", 7},
      {"", "SpaceGroup=167", 7},
      {"", "SpaceGroup=168", 8},
      {"", "SpaceGroup=176", 8},
      {"", "SpaceGroup=177", 9},
      {"", "SpaceGroup=194", 9},
      {"", "SpaceGroup=195", 10},
      {"", "SpaceGroup=206", 10},
      {"", "SpaceGroup=207", 11},
      {"", "SpaceGroup=230", 11},
      {"", "SpaceGroup=0", 12},
      {"", "", 12},
      {"", "SpaceGroup=231", 12},
      {"LaueGroup=", "SpaceGroup=225", 11},
      {"LaueGroup=m-3m", "SpaceGroup=194", 9},
      {"LaueGroup=3", "SpaceGroup=225", 3},
  };
  for (const Case& c : cases) {
    // The fixture's two phase lines are replaced by the case's lines. An empty entry drops its
    // key, while "LaueGroup=" keeps the key with no value; an empty or non-numeric Laue group
    // falls back to the space group, and a numeric one wins over it.
    std::string cpr = Replaced(SmallCpr(2, 2), "LaueGroup=11\r\nSpaceGroup=225\r\n",
                               (c.laueLine.empty() ? "" : c.laueLine + "\r\n") +
                                   (c.spaceLine.empty() ? "" : c.spaceLine + "\r\n"));
    TempDir dir;
    OpenProject p(WriteProjectFiles(dir, "m", cpr, RecordBytes(SampleRecords(4))));
    TCrySet cry;
    PhaseGetCrySet(cry, *p, 1);
    EXPECT_EQ(cry.LaueGroup, c.laue) << c.laueLine << " " << c.spaceLine;
  }
}

// A job mode other than a regular grid still opens, and the handle reports the other mode.
TEST(Channel5Lib, AJobOtherThanARegularGridOpensInAnotherMode) {
  TempDir dir;
  // A point list: no cells and no data file needed to say what it is.
  WriteBytes(dir.File("points.cpr"),
             "[General]\r\nJobMode=Interactive\r\n[Job]\r\nNoOfPoints=5\r\n");
  OpenProject p(dir.File("points.cpr"));
  EXPECT_NE(PrjGetProjectMode(*p), kProjectModeRegularGrid);
  // Measurements and saving are refused in that mode with FileError.
  EXPECT_THROW(MeasGetPhaseID(*p, 0), FileError);
  EXPECT_THROW(PrjSave(*p), FileError);
}

// Each broken case must fail to open, with a message naming the file, the key or record size, and
// what was found.
TEST(Channel5Lib, BrokenProjectsFailWithTheFileTheKeyAndWhatWasWrong) {
  const std::string cpr = SmallCpr(2, 2);
  const std::string crc = RecordBytes(SampleRecords(4));
  std::string garbage;
  // 3000 pseudo-random bytes from a fixed formula, so the garbage case is the same on every run.
  for (int i = 0; i < 3000; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
  struct Case {
    const char* what;
    std::string cpr, crc;
    std::vector<std::string> says;  // parts of the message
  } cases[] = {
      {"missing .crc", cpr, "", {"m.crc", "data file is missing"}},
      {"a .crc one byte short", cpr, crc.substr(1), {"m.crc", "100 bytes", "found 99"}},
      {"a .crc one byte long", cpr, crc + "x", {"m.crc", "100 bytes", "found 101"}},
      {"no xCells", Replaced(cpr, "xCells=2\r\n", ""), crc, {"m.cpr", "[Job] xCells", "missing"}},
      {"no yCells", Replaced(cpr, "yCells=2\r\n", ""), crc, {"[Job] yCells", "missing"}},
      {"no step", Replaced(cpr, "GridDistX=0.5\r\n", ""), crc, {"[Job] GridDistX", "missing"}},
      {"no [Job] at all", Replaced(cpr, "[Job]", "[Jobs]"), crc, {"[Job] xCells"}},
      {"xCells not a number",
       Replaced(cpr, "xCells=2", "xCells=two"),
       crc,
       {"line 7", "[Job] xCells", "integer", "\"two\""}},
      {"zero rows", Replaced(cpr, "yCells=2", "yCells=0"), crc, {"[Job] yCells", "positive"}},
      {"a field id of unknown size",
       Replaced(cpr, "Field3=5", "Field3=42"),
       crc,
       {"[Fields] Field3", "42"}},
      {"a field missing", Replaced(cpr, "Field9=12\r\n", ""), crc, {"[Fields] Field9", "missing"}},
      {"a field count beyond the keys",
       Replaced(cpr, "Count=9", "Count=2000000000"),
       crc,
       {"[Fields] Field10", "missing"}},
      {"no field list", Replaced(cpr, "[Fields]", "[Felder]"), crc, {"[Fields] Count"}},
      {"no phase count",
       Replaced(cpr, "[Phases]\r\nCount=2", "[Phases]\r\nAnzahl=2"),
       crc,
       {"[Phases] Count"}},
      {"a phase section missing", Replaced(cpr, "[Phase2]", "[Phase3]"), crc, {"[Phase2]"}},
      {"a lattice length missing", Replaced(cpr, "c=4.68\r\n", ""), crc, {"[Phase2] c", "missing"}},
      {"a lattice angle not a number",
       Replaced(cpr, "gamma=120", "gamma=1x0"),
       crc,
       {"[Phase2] gamma", "number", "1x0"}},
      {"absurd sizes",
       Replaced(Replaced(cpr, "xCells=2", "xCells=2000000000"), "yCells=2", "yCells=2000000000"),
       crc,
       {"2000000000 x 2000000000", "2^31"}},
      {"garbage bytes for a project", garbage, crc, {"m.cpr", "missing"}},
      // a real project is a few kilobytes; this one is sound but padded
      {"a project file over a megabyte",
       cpr + "[Notes]\r\nText=" + std::string(1 << 20, 'x') + "\r\n",
       crc,
       {"m.cpr", "at most 1048576 bytes"}},
  };
  // An empty crc means no data file is written, which is how the missing-file case arises; each
  // case passes only if the open throws and the message holds every listed part.
  for (const Case& c : cases) {
    TempDir dir;
    WriteBytes(dir.File("m.cpr"), c.cpr);
    if (!c.crc.empty()) WriteBytes(dir.File("m.crc"), c.crc);
    const std::string message = OpenError(dir.File("m.cpr"));
    ASSERT_FALSE(message.empty()) << c.what << ": opened";
    for (const std::string& part : c.says) EXPECT_THAT(message, HasSubstr(part)) << c.what;
  }
  // A path in a folder that does not exist must appear in the message.
  EXPECT_THAT(OpenError("/no/such/folder/m.cpr"), HasSubstr("/no/such/folder/m.cpr"));
}

// A record's phase beyond the project's phase count is only caught when that record is read.
TEST(Channel5Lib, APhaseNumberBeyondThePhasesNamesTheRecord) {
  auto records = SampleRecords(4);
  records[3].Phase = 3;  // the project has two phases
  TempDir dir;
  OpenProject p(WriteProjectFiles(dir, "m", SmallCpr(2, 2), RecordBytes(records)));
  // The open succeeded and record 2 reads normally; the error comes only from record 3.
  EXPECT_EQ(MeasGetPhaseID(*p, 2), 2);
  try {
    MeasGetPhaseID(*p, 3);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_THAT(e.what(), HasSubstr("m.crc"));
    // Record 3 of a map two columns wide is x 1, y 1, and the message gives both the index and the
    // position.
    EXPECT_THAT(e.what(), HasSubstr("record 3 (x 1, y 1)"));
    EXPECT_THAT(e.what(), HasSubstr("found 3"));
  }
}

TEST(Channel5Lib, OtherFieldListsAreReadByTheirOffsets) {
  // Phase, BC, Euler 1-3, an EDS count, BS: 1 + 1 + 12 + 4 + 1 = 19 bytes.
  // The keys are found by name in any order and case; the first of a name
  // counts, and Field01 or keys past the count are not fields.
  std::string cpr =
      Replaced(SmallCpr(1, 2),
               "Count=9\r\nField1=3\r\nField2=4\r\nField3=5\r\nField4=6\r\nField5=7\r\n"
               "Field6=8\r\nField7=10\r\nField8=11\r\nField9=12\r\n",
               "Count=6\r\nfield4=5\r\nField1=7\r\nField01=9\r\nField2=3\r\nField3=4\r\n"
               "Field2=12\r\nFIELD5=101\r\nField7=12\r\nField6=8\r\n");
  // Two 19-byte records: byte 0 holds the phase, byte 1 the band contrast, bytes 2–13 three floats
  // and byte 18 the band slope, with bytes 14–17 left zero. Record 1 is phase 2, contrast 71,
  // first angle 2.5 and slope 31.
  std::string crc;
  for (int i = 0; i < 2; ++i) {
    char rec[19] = {};
    rec[0] = static_cast<char>(i + 1);
    rec[1] = static_cast<char>(70 + i);
    const float e[3] = {1.5f + i, 0.5f, 0.25f};
    std::memcpy(rec + 2, e, 12);
    rec[18] = static_cast<char>(30 + i);
    crc.append(rec, 19);
  }
  TempDir dir;
  OpenProject p(WriteProjectFiles(dir, "m", cpr, crc));
  EXPECT_EQ(MeasGetPhaseID(*p, 1), 2);
  EXPECT_EQ(MeasGetBandContrast(*p, 1), 71);
  EXPECT_EQ(MeasGetEuler1(*p, 1), 2.5);
  EXPECT_EQ(MeasGetEuler3(*p, 0), 0.25);
  EXPECT_EQ(MeasGetBandSlope(*p, 1), 31);

  // Saved, the records take the standard 25-byte layout with every known
  // value in its place.
  PrjSetFilename(*p, dir.File("std.cpr"));
  // After PrjSetFilename, the save writes std.cpr with std.crc beside it.
  PrjSave(*p);
  const std::string saved = ReadBytes(dir.File("std.crc"));
  // Two records in the standard 25-byte layout make 50 bytes.
  ASSERT_EQ(saved.size(), 50u);
  OpenProject q(dir.File("std.cpr"));
  EXPECT_EQ(MeasGetPhaseID(*q, 1), 2);
  EXPECT_EQ(MeasGetBandContrast(*q, 1), 71);
  EXPECT_EQ(MeasGetBandSlope(*q, 1), 31);
  EXPECT_EQ(MeasGetEuler1(*q, 1), 2.5);
  EXPECT_EQ(MeasGetEuler2(*q, 0), 0.5);
  const std::string text = ReadBytes(dir.File("std.cpr"));
  // The odd field list is not kept; the saved project lists the standard nine fields.
  EXPECT_THAT(text,
              HasSubstr("[Fields]\r\nCount=9\r\nField1=3\r\nField2=4\r\nField3=5\r\nField4=6\r\n"
                        "Field5=7\r\nField6=8\r\nField7=10\r\nField8=11\r\nField9=12\r\n"));
  EXPECT_THAT(text, HasSubstr("[EDX Windows]\r\nCount=0\r\n"));
}

// A project saved with no changes must reproduce its data file and keep its text content.
TEST(Channel5Lib, SavingAnUntouchedProjectKeepsItsRecordsAndKeys) {
  TempDir dir;
  const std::string source = test::BundledData("defdap-25x25.cpr");
  OpenProject p(source);
  PrjSetFilename(*p, dir.File("copy.cpr"));
  PrjSave(*p);
  // The record file must be byte-identical to the bundled one.
  EXPECT_EQ(ReadBytes(dir.File("copy.crc")), ReadBytes(test::BundledData("defdap-25x25.crc")));
  const std::string text = ReadBytes(dir.File("copy.cpr"));
  // CR LF after every line, nothing else.
  std::string bare = text;
  // The number of CRs removed must equal the number of LFs; with no doubled CR and a CR LF at the
  // end, this checks the line ends.
  std::erase(bare, '\r');
  EXPECT_EQ(text.size() - bare.size(),
            static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  EXPECT_EQ(text.find("\r\r"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\r\n"));
  // Sections and keys of the source survive, in the source's order; the
  // standard keys it lacked are added.
  for (const char* line :
       {"[General]\r\nVersion=5.0\r\nDate=12/12/2017\r\n", "Modified=True\r\n",
        "GridDistX=0.1200\r\nGridDistY=0.1200\r\nxCells=25\r\nyCells=25\r\n",
        "[Phase1]\r\nStructureName=Ni-superalloy\r\nReference=Generic superalloy\r\n",
        "[StagePosition]\r\nXPos=0.18012\r\n", "[Maximum indices]\r\nPhase1=444\r\n",
        "NoOfPoints=625\r\n", "[Phases]\r\nCount=1\r\n"})
    EXPECT_THAT(text, HasSubstr(line));
  // Sections keep the source's relative order.
  EXPECT_LT(text.find("[Job]"), text.find("[Acquisition Surface]"));
  EXPECT_LT(text.find("[Phase1]"), text.find("[SEMFields]"));

  OpenProject q(dir.File("copy.cpr"));
  TCrySet a, b;
  PhaseGetCrySet(a, *p, 1);
  PhaseGetCrySet(b, *q, 1);
  // Both phase records are compared byte for byte, one read from the source and one from the saved
  // copy.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(Channel5Lib, WrittenMeasurementsAndPhasesReachOnlyTheSavedPair) {
  TempDir dir;
  const std::string crcBytes = RecordBytes(SampleRecords(4));
  const std::string cprBytes = SmallCpr(2, 2);
  const std::string path = WriteProjectFiles(dir, "m", cprBytes, crcBytes);
  OpenProject p(path);
  // A third phase is added whose name is longer than the 21-byte field.
  PhaseAdd(*p, "Zirconium alloy with a long name", "[Zr4.cry]", 3.232f, 3.232f, 5.147f, 90, 90, 120,
           9, 194, "", "");
  ASSERT_EQ(PhaseGetCount(*p), 3);
  MeasSetPhaseID(*p, 1, 3);
  // Stored as a 4-byte float, 2π comes back as 6.2831855f, as checked after the reopen.
  MeasSetEuler1(*p, 1, 6.283185307179586);  // rounded to a 4-byte float
  MeasSetEuler2(*p, 1, 0.1);
  MeasSetEuler3(*p, 1, 1e-30);
  MeasSetBandContrast(*p, 1, 255);
  MeasSetBandSlope(*p, 1, 7);
  EXPECT_EQ(MeasGetPhaseID(*p, 1), 3);
  // Even before saving, the open handle returns the float-rounded value.
  EXPECT_EQ(MeasGetEuler2(*p, 1), static_cast<double>(0.1f));
  // Nothing has touched the source files.
  EXPECT_EQ(ReadBytes(dir.File("m.crc")), crcBytes);

  PrjSetFilename(*p, dir.File("out.cpr"));
  PrjSave(*p);
  // Saving to another name leaves both source files untouched.
  EXPECT_EQ(ReadBytes(dir.File("m.crc")), crcBytes);
  EXPECT_EQ(ReadBytes(dir.File("m.cpr")), cprBytes);

  OpenProject q(dir.File("out.cpr"));
  ASSERT_EQ(PhaseGetCount(*q), 3);
  TCrySet cry;
  PhaseGetCrySet(cry, *q, 3);
  // In the binary record the name is cut to 21 bytes with no NUL, while the project text keeps the
  // full name.
  EXPECT_EQ(CString(cry.StructureName, 21), "Zirconium alloy with ");  // 21 bytes, no NUL
  EXPECT_EQ(CString(cry.Reference, 81), "[Zr4.cry]");
  EXPECT_EQ(Bits(cry.aCell), Bits(3.232f));
  EXPECT_EQ(Bits(cry.cCell), Bits(5.147f));
  EXPECT_EQ(cry.gamma, 120.0f);
  EXPECT_EQ(cry.LaueGroup, 9);
  EXPECT_EQ(cry.SpaceGroup, 194);
  EXPECT_THAT(ReadBytes(dir.File("out.cpr")), HasSubstr("[Phase2]\r\nStructureName=Ti-Hex\r\n"));
  EXPECT_THAT(ReadBytes(dir.File("out.cpr")),
              HasSubstr("[Phase3]\r\nStructureName=Zirconium alloy with a long name\r\n"));
  EXPECT_EQ(MeasGetPhaseID(*q, 1), 3);
  EXPECT_EQ(Bits(static_cast<float>(MeasGetEuler1(*q, 1))), Bits(6.2831855f));
  EXPECT_EQ(MeasGetEuler3(*q, 1), static_cast<double>(1e-30f));
  EXPECT_EQ(MeasGetBandContrast(*q, 1), 255);
  EXPECT_EQ(MeasGetBandSlope(*q, 1), 7);
  // Records not written keep every byte, MAD and error included.
  EXPECT_EQ(ReadBytes(dir.File("out.crc")).substr(50), crcBytes.substr(50));
}

// Values that cannot be stored are refused with FileError rather than truncated.
TEST(Channel5Lib, ValuesAProjectCannotHoldAreRefused) {
  TempDir dir;
  OpenProject p(WriteProjectFiles(dir, "m", SmallCpr(2, 2), RecordBytes(SampleRecords(4))));
  // NaN, infinity and -1e39, which is beyond float range, are all refused as angles.
  for (double bad : {std::nan(""), double(INFINITY), -1e39})
    EXPECT_THROW(MeasSetEuler2(*p, 0, bad), FileError) << bad;
  // With two phases, the IDs -1, 3 and 256 are refused.
  for (std::int32_t bad : {-1, 3, 256}) EXPECT_THROW(MeasSetPhaseID(*p, 0, bad), FileError) << bad;
  // The two fixture phases plus 253 added make 255; a 256th add is refused.
  for (int k = 0; k < 253; ++k) PhaseAdd(*p, "P", "", 1, 1, 1, 90, 90, 90, 1, 1, "", "");
  EXPECT_EQ(PhaseGetCount(*p), 255);
  EXPECT_THROW(PhaseAdd(*p, "P", "", 1, 1, 1, 90, 90, 90, 1, 1, "", ""), FileError);
  TCrySet cry;
  EXPECT_THROW(PhaseGetCrySet(cry, *p, 256), FileError);
  // Phase numbers 0 and 256 are both outside the valid range.
  EXPECT_THROW(PhaseGetCrySet(cry, *p, 0), FileError);
}

TEST(Channel5Lib, AFailedSaveLeavesTheOldPairByteIdentical) {
  // A folder in the way of either file: the .crc is renamed first, so a
  // folder named like the .cpr is found only after it, and must not leave a
  // new .crc beside the old .cpr.
  for (const char* folder : {"target.crc", "target.cpr"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    const std::string path =
        WriteProjectFiles(dir, "m", SmallCpr(2, 2), RecordBytes(SampleRecords(4)));
    const std::string old = "old bytes\r\n";
    for (const char* file : {"target.cpr", "target.crc"}) {
      // In each pass one target name is a folder, which no file can replace, and the other holds
      // the old bytes.
      if (std::string(file) == folder)
        std::filesystem::create_directory(dir.File(file));  // cannot be replaced by a file
      else
        WriteBytes(dir.File(file), old);
    }
    OpenProject p(path);
    MeasSetBandContrast(*p, 0, 99);
    PrjSetFilename(*p, dir.File("target.cpr"));
    try {
      PrjSave(*p);
      ADD_FAILURE() << "saved";
    } catch (const FileError& e) {
      // The message names the folder that blocked the save.
      EXPECT_THAT(e.what(), HasSubstr(dir.File(folder)));
    }
    for (const char* file : {"target.cpr", "target.crc"}) {
      if (std::string(file) == folder)
        EXPECT_TRUE(std::filesystem::is_empty(dir.File(file)));
      else
        EXPECT_EQ(ReadBytes(dir.File(file)), old) << file;
    }
    // Exactly four entries must remain, so no temporary file survives the failed save.
    std::size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
    EXPECT_EQ(files, 4u);  // m.cpr, m.crc, target.cpr, target.crc: no temporary left
  }
}

// Saving over the open project's own files must leave the handle reading both the new value and
// the untouched ones.
TEST(Channel5Lib, ASaveOverTheSourceItselfKeepsTheHandleReadable) {
  TempDir dir;
  const std::string path =
      WriteProjectFiles(dir, "m", SmallCpr(2, 2), RecordBytes(SampleRecords(4)));
  OpenProject p(path);
  MeasSetBandSlope(*p, 2, 1);
  PrjSave(*p);  // no PrjSetFilename: over the project's own files
  EXPECT_EQ(MeasGetBandSlope(*p, 2), 1);
  // 197 is record 3's unchanged band slope, read through the same handle after the save.
  EXPECT_EQ(MeasGetBandSlope(*p, 3), 197);
  OpenProject q(path);
  EXPECT_EQ(MeasGetBandSlope(*q, 2), 1);
}

// The key=value text form of a crystal file fills a TCrySet.
TEST(CrystalFile, InitCrySetReadsTheKeyValueForm) {
  TempDir dir;
  const std::string path = dir.File("Ti(BETA).cry");
  WriteBytes(path,
             "[Phase1]\nStructureName=Titanium cubic\nReference=ASM handbook\nA=3.192\nB=3.192\n"
             "C=3.192\nAlpha=90\nBeta=90\nGamma=90\nSpaceGroup=229\n");
  TCrySet cry;
  // The struct is filled with 0x55 first, so fields that InitCrySet clears or sets can be told
  // apart from leftovers.
  std::memset(&cry, 0x55, sizeof cry);
  std::string why;
  ASSERT_TRUE(InitCrySet(cry, path, &why)) << why;
  // CryName receives the file's base name, without its folder.
  EXPECT_EQ(CString(cry.CryName, 81), "Ti(BETA).cry");
  EXPECT_EQ(CString(cry.StructureName, 21), "Titanium cubic");
  EXPECT_EQ(CString(cry.Reference, 81), "ASM handbook");
  EXPECT_EQ(cry.aCell, 3.192f);
  EXPECT_EQ(cry.gamma, 90.0f);
  // No LaueGroup key is given, so 11 is derived from space group 229.
  EXPECT_EQ(cry.LaueGroup, 11);  // from space group 229
  EXPECT_EQ(cry.SpaceGroup, 229);
  EXPECT_EQ(cry.LibraryData[0], 0);

  WriteBytes(path,
             "StructureName=Zr\r\na=3.232\r\nb=3.232\r\nc=5.147\r\nalpha=90\r\nbeta=90\r\n"
             "gamma=120\r\nLaueGroup=9\r\n");
  // The second form has no section header, lower-case keys, CR LF ends and an explicit Laue group,
  // with no space group given.
  ASSERT_TRUE(InitCrySet(cry, path, &why)) << why;  // no section header at all
  EXPECT_EQ(cry.LaueGroup, 9);
  // An absent space group reads as 0.
  EXPECT_EQ(cry.SpaceGroup, 0);
}

TEST(CrystalFile, InitCrySetSaysWhenItCannotReadTheFile) {
  TempDir dir;
  std::string binary = "HKL\0\0\x01\x02", lattice = "a=3\nb=3\nc=3\nalpha=90\nbeta=90\ngamma=90\n";
  // The length argument keeps the leading NUL, which a plain C string would end at.
  binary += std::string("\0a=1\n", 5);
  struct Case {
    const char* what;
    std::string text;  // empty: no file
    const char* says;
  } cases[] = {
      {"no file", "", "does not exist"},
      {"a binary crystal file", binary, "text form"},
      {"no lattice", "StructureName=Ni\n", "key a"},
      {"a lattice length missing", Replaced(lattice, "b=3\n", ""), "b"},
      {"an angle not a number", Replaced(lattice, "gamma=90", "gamma=ninety"), "ninety"},
      {"a file over a megabyte", lattice + "; " + std::string(1 << 20, 'x') + "\n",
       "at most 1048576 bytes"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("x.cry");
    // Removing the file first keeps the previous case's file from being read by a no-file case.
    std::filesystem::remove(path);
    // An empty text means no file is written.
    if (!std::string(c.text).empty()) WriteBytes(path, c.text);
    TCrySet cry;
    std::string why;
    EXPECT_FALSE(InitCrySet(cry, path, &why)) << c.what;
    EXPECT_THAT(why, HasSubstr(c.says)) << c.what;
    EXPECT_THAT(why, HasSubstr("x.cry")) << c.what;
    EXPECT_EQ(cry.aCell, 0.0f) << c.what;
  }
}

}  // namespace
}  // namespace tavrix
