#pragma once
// Which release of an outside tool a report was made with.

#include <string>

#include "toolchain/discovery.h"

namespace vandrel {

// The version line of ffmpeg ("ffmpeg version 6.1.1"), qaac ("qaac 2.82, CoreAudioToolbox
// 7.10.9.0") or the encoder's name when it reports no version (afconvert). A tool that
// cannot be run, or says nothing usable within 10 seconds, gives "<kind> (version
// unknown)". Never throws.
std::string tool_version(const std::string& kind, const std::string& executable);

// The part of a tool's version output that names its release: the first line up to any
// " Copyright" (ffmpeg), joined with the second line for qaac's "--check" report.
std::string version_from_output(const std::string& kind, const std::string& output);

}  // namespace vandrel
