// Plain, literal versions of the detection steps, kept as the yardstick for
// the production code: fresh per-search arrays over every corner, the
// close-off rule walking the whole sorted list, and a flood fill driven by a
// queue without any tricks. Slow on purpose; tests and the benchmark ratio
// only.
#pragma once

#include <cstdint>

#include "grains/DetectionContext.h"
#include "map/EBSDMap.h"

namespace tavrix::test {

// The search for the open boundary edge A (its ID corner) - B (its Origin
// corner), exactly as written: to be passed as TDetectionOptions::Search.
void ReferenceSparseDijkstra(TDetectionContext& Run, std::int32_t A, std::int32_t B);

// The plain threshold detection (MisComplAngle not below MisAngle): numbers
// the grains and calls back exactly as DetectGrain does, without progress.
void ReferencePlainDetection(const TEBSDMap& Map, double MisAngle, TGrainID& GrainID,
                             const TDoOnGrain& DoOnGrains, const TDoAtBoundary& DoAtBoundary);

}  // namespace tavrix::test
