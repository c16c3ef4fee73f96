// Small Channel 5 projects written on the fly for the project tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace tavrix::test {

// One standard 25-byte record.
struct TRecord {
  std::uint8_t Phase = 0;
  float Euler1 = 0, Euler2 = 0, Euler3 = 0, MAD = 0;
  std::uint8_t BC = 0, BS = 0, Bands = 0, Error = 0;
};

inline std::string RecordBytes(const std::vector<TRecord>& Records) {
  std::string out;
  for (const TRecord& r : Records) {
    char b[25] = {};
    b[0] = static_cast<char>(r.Phase);
    std::memcpy(b + 1, &r.Euler1, 4);
    std::memcpy(b + 5, &r.Euler2, 4);
    std::memcpy(b + 9, &r.Euler3, 4);
    std::memcpy(b + 13, &r.MAD, 4);
    b[17] = static_cast<char>(r.BC);
    b[18] = static_cast<char>(r.BS);
    b[19] = static_cast<char>(r.Bands);
    b[20] = static_cast<char>(r.Error);
    out.append(b, 25);
  }
  return out;
}

// A project of XCells x YCells with two phases (Nickel, cubic; Ti-Hex,
// hexagonal), steps 0.5 and 0.25 and the standard field list.
inline std::string SmallCpr(int XCells, int YCells) {
  return "[General]\r\nVersion=5.0\r\nJobMode=RegularGrid\r\n"
         "[Job]\r\nGridDistX=0.5\r\nGridDistY=0.25\r\nxCells=" +
         std::to_string(XCells) + "\r\nyCells=" + std::to_string(YCells) +
         "\r\n"
         "[Fields]\r\nCount=9\r\nField1=3\r\nField2=4\r\nField3=5\r\nField4=6\r\nField5=7\r\n"
         "Field6=8\r\nField7=10\r\nField8=11\r\nField9=12\r\n"
         "[Phases]\r\nCount=2\r\n"
         "[Phase1]\r\nStructureName=Nickel\r\nReference=[Ni.cry]\r\na=3.52\r\nb=3.52\r\nc=3.52\r\n"
         "alpha=90\r\nbeta=90\r\ngamma=90\r\nLaueGroup=11\r\nSpaceGroup=225\r\n"
         "[Phase2]\r\nStructureName=Ti-Hex\r\na=2.95\r\nb=2.95\r\nc=4.68\r\nalpha=90\r\nbeta=90\r\n"
         "gamma=120\r\nLaueGroup=9\r\nSpaceGroup=194\r\n"
         "[StagePosition]\r\nXPos=0.18012\r\n";
}

// Records 0..N-1 with phase i % 3 and distinct angles, BC and BS.
inline std::vector<TRecord> SampleRecords(int N) {
  std::vector<TRecord> records(static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i) {
    TRecord& r = records[static_cast<std::size_t>(i)];
    r.Phase = static_cast<std::uint8_t>(i % 3);
    r.Euler1 = 0.1f + 0.05f * static_cast<float>(i);
    r.Euler2 = 0.2f + 0.01f * static_cast<float>(i);
    r.Euler3 = 0.3f + 0.02f * static_cast<float>(i);
    r.MAD = 0.5f;
    r.BC = static_cast<std::uint8_t>(10 + i);
    r.BS = static_cast<std::uint8_t>(200 - i);
    r.Bands = 8;
  }
  return records;
}

// Replaces the first From in Text by To; fails the test when From is absent.
inline std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
  const std::size_t at = Text.find(From);
  EXPECT_NE(at, std::string::npos) << "fixture text lacks " << From;
  if (at != std::string::npos) Text.replace(at, From.size(), To);
  return Text;
}

// Writes Dir/Name.cpr and Dir/Name.crc; returns the .cpr path.
inline std::string WriteProjectFiles(const TempDir& Dir, const std::string& Name,
                                     const std::string& Cpr, const std::string& Crc) {
  WriteBytes(Dir.File(Name + ".crc"), Crc);
  WriteBytes(Dir.File(Name + ".cpr"), Cpr);
  return Dir.File(Name + ".cpr");
}

}  // namespace tavrix::test
