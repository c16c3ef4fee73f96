// The lines of the two statistics files of a detection run. The desktop's
// run and the library's write_statistics both build them here, so they write
// the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "map/EBSDMap.h"
#include "pictures/GrainTable.h"

namespace tavrix {

// Windows-1252 bytes of the header lines: 0xB5 is the micro sign, 0xB0 the
// degree sign.
inline constexpr const char* kGrainStatHeader = "Grain_ID\tEq-Diameter (\xB5m)";
inline constexpr const char* kMisStatHeader =
    "Grain1_ID\tGrain2_ID\tXPos_Grain1 (pix)\tYPos_Grain1 (pix)\tMis-angle (\xB0)";

// The grain file's diameter, EquivalentDiameter with K = DiameterFactor(stepX),
// is defined with the per-grain table (pictures/GrainTable.h), which gives
// the same value.

// Appends the grain file line of grain GrainNo (without the line end).
void AppendGrainLine(std::string& Line, std::int32_t GrainNo, std::int64_t Pixels, long double K,
                     char DecimalSeparator);

// Appends the boundary file line for pixel (X1, Y1) of grain GrainNo next to
// pixel i2 of the earlier grain Grain2, the angle computed anew from the two
// orientations in degrees. Returns false, appending nothing, when the two
// pixels are of different phases: such pairs have no line.
bool AppendBoundaryLine(std::string& Line, const TEBSDMap& Map, std::int32_t X1, std::int32_t Y1,
                        std::int32_t i2, std::int32_t GrainNo, std::int32_t Grain2,
                        char DecimalSeparator);

}  // namespace tavrix
