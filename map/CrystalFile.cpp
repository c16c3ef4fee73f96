// Adding phases to a map: from a crystal file chosen by the user, or from
// values given by the caller.
#include <cstring>

#include "map/Channel5Lib.h"
#include "map/EBSDMap.h"
#include "platform/CodePage.h"

namespace tavrix {

namespace {

constexpr const char* kCryFilter = "CRY files (*.cry)|*.cry|";
constexpr const char* kCryFolder = "C:\\Channel5\\examples";

void CopyField(char* Dest, std::size_t Size, const std::string& Text) {
  std::memcpy(Dest, Text.data(), std::min(Size, Text.size()));
}

}  // namespace

void TEBSDMap::AddPhase() {
  const std::string path = OpenFileDialog(kCryFilter, kCryFolder);
  if (path.empty()) return;
  TCrySet Cry;
  std::string why;
  if (!InitCrySet(Cry, path, &why)) {
    // A record the library could not fill would make a phase of zeros.
    ShowMessage("The crystal file " + path + " could not be read!\n" + why);
    return;
  }
  auto phase = std::make_unique<TPhase>(Cry);
  ListPhase.push_back(std::move(phase));
}

void TEBSDMap::AddPhase(const std::string& AStructureName, const std::string& AReference, float a,
                        float b, float c, float alpha, float beta, float gamma, std::int32_t Laue,
                        std::int32_t Space) {
  // The phase is made from a crystal record as the dialog form makes it, so a
  // Laue group above 11 is asked for in the same way.
  TCrySet Cry;
  std::memset(&Cry, 0, sizeof Cry);
  CopyField(Cry.StructureName, sizeof Cry.StructureName, Utf8ToCp1252(AStructureName));
  CopyField(Cry.Reference, sizeof Cry.Reference, Utf8ToCp1252(AReference));
  Cry.aCell = a;
  Cry.bCell = b;
  Cry.cCell = c;
  Cry.alfa = alpha;
  Cry.beta = beta;
  Cry.gamma = gamma;
  Cry.LaueGroup = Laue;
  Cry.SpaceGroup = Space;
  auto phase = std::make_unique<TPhase>(Cry);
  // The record holds 21 bytes of the name; the caller's name is kept whole.
  phase->Name = AStructureName;
  ListPhase.push_back(std::move(phase));
}

}  // namespace tavrix
