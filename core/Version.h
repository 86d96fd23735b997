#pragma once

namespace downloader
{
/** This application's version ("1.4.0"), as the build's project version gives it. */
inline constexpr const char* applicationVersion = TARVEX_VERSION;
} // namespace downloader
