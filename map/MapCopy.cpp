// TEBSDMap::assign, the deep copy of a map.
#include <algorithm>

#include "map/EBSDMap.h"

namespace tavrix {

void TEBSDMap::assign(const TEBSDMap& Map) {
  // Freeing this map's phases first would free the source's own.
  if (&Map == this) return;
  PrjID = Map.PrjID.Share();  // one more owner: the project stays open while either map lives
  square = Map.square;
  ncol_odd = Map.ncol_odd;
  ncol_even = Map.ncol_even;
  XCells = Map.XCells;
  YCells = Map.YCells;
  stepX = Map.stepX;
  stepY = Map.stepY;
  directory = Map.directory;
  filename = Map.filename;

  // Phases this map already holds are its own: they go before the copies come.
  ListPhase.clear();
  ListPhase.reserve(Map.ListPhase.size());
  for (const auto& source : Map.ListPhase) {
    auto phase = std::make_unique<TPhase>();
    if (source) phase->assign(*source);
    ListPhase.push_back(std::move(phase));
  }

  PhaseID = Map.PhaseID;
  G = Map.G;
  MisL = Map.MisL;
  MisT = Map.MisT;
  BC = Map.BC;
  BS = Map.BS;

  // The entries past the pixels are markers, whatever the source held there.
  const std::size_t N = static_cast<std::size_t>(std::max<std::int64_t>(PixelCount(), 0));
  if (MisL.size() > N)
    std::fill(MisL.begin() + static_cast<std::ptrdiff_t>(N), MisL.end(), kNoNeighbour);
  if (MisT.size() > N)
    std::fill(MisT.begin() + static_cast<std::ptrdiff_t>(N), MisT.end(), kNoNeighbour);
}

}  // namespace tavrix
