// The per-grain table computed the plain way, kept as the yardstick for the
// production code (pictures/GrainTable.cpp): one thread, three passes over
// every pixel, every pixel's nearest symmetric equivalent found by trying
// every operator, each CSV field formatted into a string of its own. Slow on
// purpose; tests and benchmarks only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "map/EBSDMap.h"
#include "pictures/GrainTable.h"

namespace tavrix::test {

// The rows GrainTable must give, bit for bit. Expects grain numbers that
// GrainTable accepts (it checks nothing).
std::vector<TGrainRow> ReferenceGrainTable(const TEBSDMap& Map,
                                           std::span<const std::int32_t> GrainID);

// The CSV text GrainTableCsv must give for the same rows.
std::string ReferenceGrainTableCsv(const TEBSDMap& Map, const std::vector<TGrainRow>& Rows);

}  // namespace tavrix::test
