/*
 * Defines out-of-line default destructors for the five plug-in classes shown.
 */
#include <sorvex/Plugin.h>

namespace sorvex {

Plugin::~Plugin() = default;
FormatPlugin::~FormatPlugin() = default;
ExtractorPlugin::~ExtractorPlugin() = default;
WriterPlugin::~WriterPlugin() = default;
ProtocolPlugin::~ProtocolPlugin() = default;

} // namespace sorvex
