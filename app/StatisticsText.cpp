#include "app/StatisticsText.h"

#include "orientation/Quat.h"
#include "platform/NumberText.h"

namespace tavrix {

void AppendGrainLine(std::string& Line, std::int32_t GrainNo, std::int64_t Pixels, long double K,
                     char DecimalSeparator) {
  AppendInt(Line, GrainNo);
  Line += '\t';
  Line += FormatStatNumber(EquivalentDiameter(Pixels, K), DecimalSeparator);
}

bool AppendBoundaryLine(std::string& Line, const TEBSDMap& Map, std::int32_t X1, std::int32_t Y1,
                        std::int32_t i2, std::int32_t GrainNo, std::int32_t Grain2,
                        char DecimalSeparator) {
  const std::int32_t i1 = Map.GetIndex(X1, Y1);
  const std::int32_t phase = Map.PhaseID[i1];
  if (phase != Map.PhaseID[i2]) return false;
  const std::int32_t laue = Map.ListPhase[phase - 1]->LaueGroup;
  const long double degrees = MisorientationAngle(Map.G[i1], Map.G[i2], laue) * RadToDegL;
  AppendInt(Line, GrainNo);
  Line += '\t';
  AppendInt(Line, Grain2);
  Line += '\t';
  AppendInt(Line, X1);
  Line += '\t';
  AppendInt(Line, Y1);
  Line += '\t';
  Line += FormatStatNumber(degrees, DecimalSeparator);
  return true;
}

}  // namespace tavrix
