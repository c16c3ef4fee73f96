// The line tavrix-cli prints for a failed map, shared with the other front
// ends that must report a failure in the same words (the Python package).
#pragma once

#include <string>

namespace tavrix {

// The message for the exception being handled: call it inside a catch
// block. The texts the desktop shows in a box come as they are; a FileError
// names its own file; other errors get "tavrix-cli: " and Path (the map the
// error came from; empty for none) in front. No line end.
std::string ErrorText(const std::string& Path);

}  // namespace tavrix
