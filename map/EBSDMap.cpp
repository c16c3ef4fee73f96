#include "map/EBSDMap.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>

#include "map/MapReaders.h"
#include "platform/Errors.h"

namespace tavrix {

namespace {

bool SameTextAscii(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return i == a.size() && b[i] == '\0';
}

}  // namespace

std::string FileType(const std::string& Path) {
  return Path.size() <= 3 ? Path : Path.substr(Path.size() - 3);
}

bool HasFileType(const std::string& Path, const char* Type) {
  return SameTextAscii(FileType(Path), Type);
}

void TEBSDMap::SetLengths(bool WithBC, bool WithBS) {
  if (XCells <= 0 || YCells <= 0)
    throw Error("the map size " + std::to_string(XCells) + " x " +
                std::to_string(YCells) + " has no pixels");
  const std::int64_t n = PixelCount();
  if (n + XCells > std::numeric_limits<std::int32_t>::max())
    throw Error("the map size " + std::to_string(XCells) + " x " +
                std::to_string(YCells) + " has more pixels than 2^31 - 1");
  const std::size_t N = static_cast<std::size_t>(n);
  PhaseID.resize(N);
  G.resize(N);
  MisL.resize(N + 1);
  MisT.resize(N + static_cast<std::size_t>(XCells));
  if (WithBC) BC.resize(N);
  if (WithBS) BS.resize(N);
}

void TEBSDMap::CheckPixelArrays() const {
  const std::size_t N = static_cast<std::size_t>(std::max<std::int64_t>(PixelCount(), 0));
  if (PhaseID.size() < N || G.size() < N || (!BC.empty() && BC.size() < N) ||
      (!BS.empty() && BS.size() < N))
    throw Error("the map's pixel arrays do not match its size " + std::to_string(XCells) +
                " x " + std::to_string(YCells));
}

bool TEBSDMap::Read(const std::string& MyFilename, TWindowHandle handle,
                    bool GetBC, bool GetBS) {
  std::error_code ec;
  if (!std::filesystem::exists(MyFilename, ec) ||
      std::filesystem::is_directory(MyFilename, ec)) {
    ShowMessage("The file " + MyFilename + " does not exist!");
    return false;
  }
  filename = MyFilename;
  bool read = false;
  if (HasFileType(filename, "CPR")) {
    read = ReadProject(handle, GetBC, GetBS);
  } else if (HasFileType(filename, "ang")) {
    read = ReadAng(handle, GetBC);
  } else if (const TMapFormat format = MapFormatOf(filename); format != TMapFormat::Unknown) {
    // CTF, H5OINA and EDAX HDF5, by extension (map/MapFormat.h).
    detail::ReadByExtension(*this, format, handle, GetBC, GetBS);
    read = true;
  } else {
    ShowMessage("This file format" + FileType(filename) + "is not supported!");
    return false;
  }
  if (!read) return false;
  ComputeNeighbourMis(handle);
  return true;
}

bool TEBSDMap::SaveAs(const std::string& MyFilename, TWindowHandle handle) {
  if (HasFileType(MyFilename, "CPR")) return WriteProject(MyFilename, handle);
  if (HasFileType(MyFilename, "ang")) return WriteAng(MyFilename, handle);
  if (HasFileType(MyFilename, "ctf")) return WriteCtf(MyFilename, handle);
  ShowMessage("This file format" + FileType(MyFilename) + "is not supported!");
  return false;
}

}  // namespace tavrix
