// The one small family of errors that the core raises. The classes are those
// of the library's public header; the fixed texts that the desktop shows in a
// box are the what() of the errors made here.
#pragma once

#include "tavrix/error.h"  // IWYU pragma: export

namespace tavrix {

// The fixed texts behind the errors of tavrix/error.h. The desktop and the
// command line show them exactly as written.
inline constexpr const char* kOpenProjectFailed =
    "An error occur when opening the Channel 5 project!";
inline constexpr const char* kSaveProjectFailed =
    "An error occur when saving the Channel 5 project!";
inline constexpr const char* kDetectionErrorText = "error in grain detection at grain ID";

}  // namespace tavrix
