#pragma once

// The plug-in's identity, stated once. The build reads these lines too (PluginIdentity.cmake): the
// project's name and version and the framework's plug-in settings come from here, and so do the
// processor's name and the CLAP descriptor. One "#define QRV7_<NAME> "<text>"" per line.

#define QRV7_PRODUCT_NAME "TrevikVarnell_QRV7"
#define QRV7_PLUGIN_NAME "Trevik Varnell QRV-7"
#define QRV7_COMPANY_NAME "Trevik Varnell"
#define QRV7_COMPANY_WEBSITE "https://trevikvarnell.example/qrv7"
#define QRV7_VERSION "1.0.0"
#define QRV7_CLAP_ID "com.trevikvarnell.qrv7"
