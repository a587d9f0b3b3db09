// Name and version that every object of the WebP plug-in reports.
#pragma once

inline constexpr const char* WEBP_PLUGIN_NAME = "WebPPlugin";
inline constexpr const char* WEBP_PLUGIN_VERSION = "2.2.0";
