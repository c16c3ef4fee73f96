// The neighbour pass: every pixel's misorientation to its left and upper
// neighbours, computed once after loading so that detection never touches
// orientations again.
#include <algorithm>
#include <string>

#include "map/EBSDMap.h"
#include "map/LoadPipeline.h"
#include "platform/Errors.h"
#include "platform/Threads.h"

namespace tavrix {

namespace {

// Pixels per block handed to a thread.
constexpr std::int64_t kBlockPixels = std::int64_t{1} << 15;

}  // namespace

void TEBSDMap::ComputeNeighbourMis(const TProgress& Progress) {
  const std::int64_t N = PixelCount();
  if (XCells <= 0 || YCells <= 0 || PhaseID.size() != static_cast<std::size_t>(N) ||
      G.size() != static_cast<std::size_t>(N) || MisL.size() != static_cast<std::size_t>(N) + 1 ||
      MisT.size() != static_cast<std::size_t>(N + XCells))
    throw Error("the neighbour pass needs a map whose arrays have the lengths of its grid");
  // A phase number without a phase would index past ListPhase; refuse it
  // before anything is written.
  const std::int32_t P = static_cast<std::int32_t>(ListPhase.size());
  for (std::size_t i = 0; i < PhaseID.size(); ++i)
    if (PhaseID[i] < 0 || PhaseID[i] > P)
      throw Error("pixel " + std::to_string(i) + " has phase number " + std::to_string(PhaseID[i]) +
                  " but the map has " + std::to_string(P) + " phases");

  // Blocks of whole rows; every value is the same call on the same inputs
  // whichever thread computes it, and the reports come in pixel order from
  // the calling thread.
  const std::int64_t rowsPerBlock = std::max<std::int64_t>(1, kBlockPixels / XCells);
  const std::int64_t blocks = (YCells + rowsPerBlock - 1) / rowsPerBlock;
  detail::TLoadPipeline pipeline(*this, Progress);
  detail::TLoadPipeline::TPlan plan;
  plan.Chunks = blocks;
  plan.Threads = N >= detail::kParallelPixelsFrom ? ThreadCount() : 1;
  plan.Neighbours = true;
  const std::int64_t blockPixels = rowsPerBlock * XCells;
  pipeline.Run(plan, [blockPixels, N](std::int64_t k, int) {
    return detail::TLoadPipeline::TChunk{k * blockPixels, std::min(N, (k + 1) * blockPixels)};
  });
}

}  // namespace tavrix
