#pragma once

// Identity of the CLAP plug-in: the one place that names it. The plug-in's descriptor and the
// tests read these constants.

namespace Qrv7ClapIds
{
inline constexpr const char* pluginId = "com.trevikvarnell.qrv7";
inline constexpr const char* name = "Trevik Varnell QRV-7";
inline constexpr const char* vendor = "Trevik Varnell";
inline constexpr const char* url = "https://trevikvarnell.example/qrv7";
inline constexpr const char* manualUrl = "";
inline constexpr const char* supportUrl = "";
inline constexpr const char* version = "1.0.0";
inline constexpr const char* description = "TrevikVarnell_QRV7";

// Feature list of the descriptor, in order, null-terminated as hosts read it.
inline constexpr const char* features[] = {"audio-effect", "filter", "distortion", "stereo", nullptr};
} // namespace Qrv7ClapIds
