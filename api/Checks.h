// Checks shared by the library's calls, internal to api/.
#pragma once

#include "tavrix/grains.h"

namespace tavrix::detail {

// Raises Error unless grains hold one grain number per pixel of map.
void CheckGrainsOfMap(const Map& map, const Grains& grains);

}  // namespace tavrix::detail
