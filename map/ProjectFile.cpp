// Placeholder until this part of the system is built.
#include "map/EBSDMap.h"
#include "platform/Errors.h"
namespace tavrix {
bool TEBSDMap::ReadProject(TWindowHandle, bool, bool) { throw Error("Channel 5 projects: not built yet"); }
bool TEBSDMap::WriteProject(const std::string&, TWindowHandle) { throw Error("Channel 5 projects: not built yet"); }
bool TEBSDMap::WriteCtf(const std::string&, TWindowHandle) { throw Error("CTF files: not built yet"); }
void TEBSDMap::assign(const TEBSDMap&) { throw Error("map copy: not built yet"); }
void TEBSDMap::AddPhase() { throw Error("crystal files: not built yet"); }
void TEBSDMap::AddPhase(const std::string&, const std::string&, float, float, float, float, float, float, std::int32_t, std::int32_t) { throw Error("crystal files: not built yet"); }
}  // namespace tavrix
