// Placeholder until this part of the system is built.
#include "map/EBSDMap.h"
#include "platform/Errors.h"
namespace tavrix {
void TEBSDMap::DetectGrain(double, double, TGrainID&, std::int32_t, TDoOnGrain, TDoAtBoundary, TWindowHandle) { throw Error("grain detection: not built yet"); }
}  // namespace tavrix
