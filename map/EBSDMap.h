// The EBSD orientation map: grid, phases and per-pixel arrays.
//
// Pixels are stored row by row from the top-left; the pixel in column x and
// row y has the index x + y * XCells (GetIndex). Every map is a full rectangle
// in memory; on a hexagonal ANG grid the last pixel of each shorter row is a
// filler that repeats its left neighbour (docs/conventions.md).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orientation/Phase.h"
#include "orientation/Quat.h"
#include "platform/Platform.h"

namespace tavrix {

// Grain number of each pixel, 0 = in no grain.
using TGrainID = std::vector<std::int32_t>;

// Detection callbacks. TDoOnGrain(X, Y, GrainNo): pixel (X, Y) has just joined
// grain GrainNo. TDoAtBoundary(X1, Y1, X2, Y2, Direction, GrainNo): pixel
// (X1, Y1) of grain GrainNo, being filled, has the 4-neighbour (X2, Y2) in an
// earlier grain; Direction says where that neighbour lies (the kDirection
// codes). An empty function is not called.
using TDoOnGrain = std::function<void(std::int32_t X, std::int32_t Y,
                                      std::int32_t GrainNo)>;
using TDoAtBoundary = std::function<void(
    std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2,
    std::int32_t Direction, std::int32_t GrainNo)>;

inline constexpr std::int32_t kDirectionAbove = 1;
inline constexpr std::int32_t kDirectionRight = 2;
inline constexpr std::int32_t kDirectionBelow = 3;
inline constexpr std::int32_t kDirectionLeft = 4;

// The marker in MisL and MisT: no such neighbour, or the two pixels are not of
// the same nonzero phase. Detection relies on it.
inline constexpr double kNoNeighbour = -1.0;

class TEBSDMap {
 public:
  // ---- Fields, in declaration order. A new map has every number 0, square
  // false, empty strings and empty arrays.
  std::int32_t PrjID = 0;     // Channel 5 project handle; 0 for ANG maps
  bool square = false;        // true: square grid; false: hexagonal
  std::int32_t ncol_odd = 0;  // ANG: pixels in rows 0, 2, 4, ...
  std::int32_t ncol_even = 0; // ANG: pixels in rows 1, 3, 5, ...
  std::int32_t XCells = 0;    // columns
  std::int32_t YCells = 0;    // rows
  double stepX = 0;           // micrometres between columns
  double stepY = 0;           // micrometres between rows
  // Phase number n (n >= 1) is ListPhase[n-1]; the map owns the phases.
  std::vector<std::unique_ptr<TPhase>> ListPhase;
  std::string directory;  // folder of a project file, with trailing separator
  std::string filename;   // the path passed to Read
  std::vector<std::int32_t> PhaseID;  // N; 0 = not indexed
  std::vector<TQuat> G;               // N; unit quaternions
  std::vector<double> MisL;  // N + 1; radians to the left neighbour, or -1.0
  std::vector<double> MisT;  // N + XCells; radians to the upper neighbour, or -1.0
  std::vector<std::uint8_t> BS;  // N or empty; band slope
  std::vector<std::uint8_t> BC;  // N or empty; band contrast

  TEBSDMap() = default;
  TEBSDMap(const TEBSDMap&) = delete;  // deep copies go through assign
  TEBSDMap& operator=(const TEBSDMap&) = delete;
  TEBSDMap(TEBSDMap&&) = default;
  TEBSDMap& operator=(TEBSDMap&&) = default;

  // X + Y * XCells. Checks nothing: 0 <= X < XCells, 0 <= Y < YCells.
  std::int32_t GetIndex(std::int32_t X, std::int32_t Y) const {
    return X + Y * XCells;
  }

  // XCells * YCells, computed without overflow.
  std::int64_t PixelCount() const {
    return static_cast<std::int64_t>(XCells) * YCells;
  }

  // Gives PhaseID, G (N), MisL (N + 1), MisT (N + XCells), and BC / BS (N when
  // asked for, else left as they are) their lengths, new entries zero.
  // Raises Error when XCells or YCells is not positive or N exceeds
  // 2^31 - 1, before anything is allocated.
  void SetLengths(bool WithBC, bool WithBS);

  // Raises Error when an array is shorter than the grid needs (a map built by
  // hand, or left half filled by a failed read), before a writer reads past
  // its end.
  void CheckPixelArrays() const;

  // ---- Loading (map/EBSDMap.cpp and the readers).
  // Fills a new map from MyFilename (.cpr project or .ang file, chosen by the
  // last three characters; .ctf, .h5oina, .h5 or .oh5 by the extension, see
  // map/MapFormat.h), then computes the neighbour misorientations.
  // Progress (WM_UPDATEPB 0..99) goes to handle unless it is 0. Expected
  // failures show a fixed message and return false; errors inside the file
  // raise FileError/ConvertError after the file is closed.
  bool Read(const std::string& MyFilename, TWindowHandle handle, bool GetBC,
            bool GetBS);

  // The neighbour pass: MisL and MisT from PhaseID, G and ListPhase.
  void ComputeNeighbourMis(TWindowHandle handle);

  // ---- Copy and saving.
  // Makes this map a deep copy of Map (phases are copied, never shared).
  void assign(const TEBSDMap& Map);
  // Writes the map to MyFilename: .cpr project, .ang (from a template) or
  // .ctf, chosen by the last three characters. false after a shown message.
  bool SaveAs(const std::string& MyFilename, TWindowHandle handle);

  // ---- Phases from crystal files.
  // Asks for a .cry file and appends a phase made from it.
  void AddPhase();
  // Appends a phase made from these values.
  void AddPhase(const std::string& AStructureName, const std::string& AReference,
                float a, float b, float c, float alpha, float beta, float gamma,
                std::int32_t Laue, std::int32_t Space);

  // ---- Grain detection (grains/). Fills GrainID (length N) with grain
  // numbers 1, 2, ... in scan order of each grain's first pixel. The plain
  // threshold fill runs when MisComplAngle >= MisAngle, the Tavrix
  // completion first when it is below. Angles in radians; Algo is not read.
  // Errors are shown ("error in grain detection at grain ID" + counter),
  // never raised.
  void DetectGrain(double MisAngle, double MisComplAngle, TGrainID& GrainID,
                   std::int32_t Algo, TDoOnGrain DoOnGrains,
                   TDoAtBoundary DoAtBoundary, TWindowHandle handle);

 private:
  // Readers behind Read; each returns false after its own message (or
  // quietly, as the format says).
  bool ReadProject(TWindowHandle handle, bool GetBC, bool GetBS);
  bool ReadAng(TWindowHandle handle, bool GetBC);
  // Writers behind SaveAs.
  bool WriteProject(const std::string& MyFilename, TWindowHandle handle);
  bool WriteAng(const std::string& MyFilename, TWindowHandle handle);
  bool WriteCtf(const std::string& MyFilename, TWindowHandle handle);
};

// The last three characters of a path (the whole path when shorter): the
// file type that Read and SaveAs dispatch on.
std::string FileType(const std::string& Path);

// Whether the file type of Path is Type, compared without regard to case.
bool HasFileType(const std::string& Path, const char* Type);

}  // namespace tavrix
