#pragma once
// The platform identifier, as data: "win32", "darwin" or "linux".

#include <string_view>

namespace vandrel {

inline constexpr std::string_view PLATFORM_WINDOWS = "win32";
inline constexpr std::string_view PLATFORM_MACOS = "darwin";
inline constexpr std::string_view PLATFORM_LINUX = "linux";

// The platform this program was built for. Functions whose behaviour depends on the
// platform take it as a parameter defaulting to this, so every branch runs in tests.
constexpr std::string_view current_platform() {
#if defined(_WIN32)
    return PLATFORM_WINDOWS;
#elif defined(__APPLE__)
    return PLATFORM_MACOS;
#else
    return PLATFORM_LINUX;
#endif
}

}  // namespace vandrel
