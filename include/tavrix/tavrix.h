// Tavrix: grain detection for EBSD orientation maps.
//
//   tavrix::Map map = tavrix::read_map("scan.ang");
//   tavrix::Grains grains = tavrix::detect_grains(map, 10.0, 5.0);
//   tavrix::write_statistics(map, grains);
//
// Every failure raises an error derived from tavrix::Error (tavrix/error.h).
// Nothing here opens a window or asks a question.
#pragma once

#include "tavrix/error.h"     // IWYU pragma: export
#include "tavrix/grains.h"    // IWYU pragma: export
#include "tavrix/map.h"       // IWYU pragma: export
#include "tavrix/pictures.h"  // IWYU pragma: export
#include "tavrix/version.h"   // IWYU pragma: export
