#pragma once

// Identity of the CLAP plug-in: the plug-in's identity (PluginIdentity.h) as the descriptor gives it,
// and what only CLAP asks for. The plug-in's descriptor and the tests read these constants.

#include "PluginIdentity.h"

namespace Qrv7ClapIds
{
inline constexpr const char* pluginId = QRV7_CLAP_ID;
inline constexpr const char* name = QRV7_PLUGIN_NAME;
inline constexpr const char* vendor = QRV7_COMPANY_NAME;
inline constexpr const char* url = QRV7_COMPANY_WEBSITE;
inline constexpr const char* manualUrl = "";
inline constexpr const char* supportUrl = "";
inline constexpr const char* version = QRV7_VERSION;
inline constexpr const char* description = QRV7_PRODUCT_NAME;

// Feature list of the descriptor, in order, null-terminated as hosts read it.
inline constexpr const char* features[] = {"audio-effect", "filter", "distortion", "stereo", nullptr};
} // namespace Qrv7ClapIds
