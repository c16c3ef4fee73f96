// What the TSL readers (ANG text, EDAX OIM HDF5) share: the frame rotation,
// the hexagonal phi2 shift and band contrast from image quality. Internal to
// map/.
#pragma once

#include <cstdint>

#include "orientation/Quat.h"

namespace tavrix::detail {

// The rotation from a TSL file's frame to the map's. It comes from OMToQuat
// on purpose: its z is one unit in the last place below the double nearest
// sqrt(2)/2, and every stored orientation depends on that bit.
TQuat FrameRotation();

// TSL puts the a axis of a hexagonal crystal where our frame has a*; phi2
// moves by pi/6 between the two, added in extended precision.
inline constexpr std::int32_t kHexagonalLaue = 9;
double AddPiOver6(double phi2);

// Band contrast from the image quality: IQ * 256 / 4000 rounded half to even,
// taken modulo 256. Garbage IQ values (1e29 and beyond occur) must not reach
// an integer conversion out of its range.
std::uint8_t BandContrast(double IQ);

// Points whose three Euler angles all lie near 4 pi carry no orientation.
inline constexpr double kFourPi = 12.566370614359172;

}  // namespace tavrix::detail
