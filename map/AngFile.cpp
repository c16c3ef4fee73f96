// Placeholder until this part of the system is built.
#include "map/EBSDMap.h"
#include "platform/Errors.h"
namespace tavrix {
bool TEBSDMap::ReadAng(TWindowHandle, bool) { throw Error("ANG files: not built yet"); }
bool TEBSDMap::WriteAng(const std::string&, TWindowHandle) { throw Error("ANG files: not built yet"); }
}  // namespace tavrix
