// Placeholder until this part of the system is built.
#include "orientation/Quat.h"
#include "platform/Errors.h"
namespace tavrix {
TQuat MakeQuat(double q0, double q1, double q2, double q3) { return {q0, q1, q2, q3}; }
void QuatMultiply(const TQuat&, const TQuat&, TQuat&) { throw Error("orientation: not built yet"); }
void QuatInvert(TQuat&) { throw Error("orientation: not built yet"); }
void EulerToQuat(const TEulAng&, TQuat&, bool) { throw Error("orientation: not built yet"); }
void QuatToOM(const TQuat&, TOM3x3&) { throw Error("orientation: not built yet"); }
void OMToEuler(const TOM3x3&, TEulAng&, bool) { throw Error("orientation: not built yet"); }
void QuatToEuler(const TQuat&, TEulAng&, bool) { throw Error("orientation: not built yet"); }
void OMToQuat(const TOM3x3&, TQuat&) { throw Error("orientation: not built yet"); }
void BuildSymQuat(TSymQuat&, std::int32_t) { throw Error("orientation: not built yet"); }
double MisorientationAngle(const TQuat&, const TQuat&, std::int32_t) { throw Error("orientation: not built yet"); }
}  // namespace tavrix
