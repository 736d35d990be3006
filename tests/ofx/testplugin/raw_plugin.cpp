// A plug-in written straight on the C interface that breaks its rules: an exception leaves its
// main entry. The host must survive it.

#include <stdexcept>
#include <string>

#include "ofxImageEffect.h"

namespace {

OfxStatus main_entry(const char* action, const void*, OfxPropertySetHandle, OfxPropertySetHandle)
{
    if (std::string(action) == kOfxActionDescribe) throw std::runtime_error("escaped");
    return kOfxStatReplyDefault;
}

void set_host(OfxHost*) {}

OfxPlugin g_plugin = {kOfxImageEffectPluginApi, 1, "com.celluvia.test.raw", 1, 0, &set_host, &main_entry};

} // namespace

OfxExport int OfxGetNumberOfPlugins(void) { return 1; }

OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &g_plugin : nullptr; }
