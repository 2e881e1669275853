#pragma once

#include <string>

// The message of the exception being handled, for use inside a catch (...) block: the text of
// any of the engine's exception kinds or of a std::exception, "out of memory" for a failed
// allocation and "unknown failure" for anything else. Free of Qt.
std::string currentExceptionText();
