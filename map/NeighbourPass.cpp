// Placeholder until this part of the system is built.
#include "map/EBSDMap.h"
#include "platform/Errors.h"
namespace tavrix {
void TEBSDMap::ComputeNeighbourMis(TWindowHandle) { throw Error("neighbour pass: not built yet"); }
}  // namespace tavrix
