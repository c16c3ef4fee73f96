// Placeholder until this part of the system is built.
#include "orientation/Phase.h"
#include "platform/Errors.h"
namespace tavrix {
TPhase::TPhase(TCrySet) { throw Error("phases: not built yet"); }
TPhase::TPhase(std::string, float, float, float, float, float, float) { throw Error("phases: not built yet"); }
void TPhase::assign(const TPhase&) { throw Error("phases: not built yet"); }
std::string LaueGroupPrompt(const std::string&) { throw Error("phases: not built yet"); }
}  // namespace tavrix
