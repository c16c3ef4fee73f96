// Crystal descriptions as Channel 5 projects hold them: the keys of a
// [PhaseN] section, which are also the text form of a crystal file (.cry)
// that InitCrySet (map/Channel5Lib.h) reads (docs/formats/crystal-files.md).
#pragma once

#include <cstddef>
#include <string_view>

#include "map/Channel5Ini.h"
#include "orientation/CrySet.h"

namespace tavrix::channel5 {

// Copies the first Size bytes of Text (fewer when Text is shorter) into Dest.
void CopyField(char* Dest, std::size_t Size, std::string_view Text);

// Fills Cry from the keys of a [PhaseN] section or a crystal file. The
// record was zeroed by the caller. Raises FileError (through Keys) for a
// missing or bad lattice value.
void FillCrySet(TCrySet& Cry, const TKeyReader& Keys);

}  // namespace tavrix::channel5
