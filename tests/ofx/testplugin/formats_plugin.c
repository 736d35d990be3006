/* Plug-ins written in plain C on the published interface, each taking pixels other than float RGBA:
 * - invert8: 8-bit RGBA only; inverts the colour channels and keeps alpha;
 * - swap16: 16-bit or float, RGBA or RGB; asks for 16-bit RGB in its clip preferences and swaps red
 *   and blue;
 * - half: half floats only, which the host cannot hand over. */

#include <stdint.h>
#include <string.h>

#include "ofxImageEffect.h"

/* Three image-effect plug-ins share one set of actions, told apart only by the Kind that their
   entry wrapper passes in. The host hands its pointer to set_host, and the load action fetches the
   property and image-effect suites into these globals; any other action is refused while either
   suite is missing. The describe actions declare each kind's label, depths and components. Render
   fetches both clips' images, checks their depth and components against the kind, rewrites every
   pixel of the render window and then releases both images. */
static OfxHost *g_host = 0;
static const OfxPropertySuiteV1 *g_props = 0;
static const OfxImageEffectSuiteV1 *g_effects = 0;

/* The host calls this before any action, and the pointer is kept only for fetch_suites to read at
   load. */
static void set_host(OfxHost *host) { g_host = host; }

/* Fetches version 1 of both suites; the status is OK only when both come back, so a host that
   lacks either one fails the load. */
static OfxStatus fetch_suites(void)
{
    if (!g_host) return kOfxStatErrMissingHostFeature;
    g_props = (const OfxPropertySuiteV1 *)g_host->fetchSuite(g_host->host, kOfxPropertySuite, 1);
    g_effects = (const OfxImageEffectSuiteV1 *)g_host->fetchSuite(g_host->host, kOfxImageEffectSuite, 1);
    return g_props && g_effects ? kOfxStatOK : kOfxStatErrMissingHostFeature;
}

enum Kind { INVERT8, SWAP16, HALF };

/* Index 0 of the depth property is set for every kind and index 1 only for SWAP16, so SWAP16
   declares two depths and the others one each. */
static OfxStatus describe(OfxImageEffectHandle effect, enum Kind kind)
{
    OfxPropertySetHandle p;
    OfxStatus s = g_effects->getPropertySet(effect, &p);
    if (s != kOfxStatOK) return s;
    g_props->propSetString(p, kOfxPropLabel, 0, kind == INVERT8 ? "Invert 8" : kind == SWAP16 ? "Swap 16" : "Half");
    g_props->propSetString(p, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    if (kind == INVERT8) {
        g_props->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
    } else if (kind == SWAP16) {
        g_props->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthShort);
        g_props->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 1, kOfxBitDepthFloat);
    } else {
        g_props->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthHalf);
    }
    return kOfxStatOK;
}

static OfxStatus describe_in_context(OfxImageEffectHandle effect, enum Kind kind)
{
    /* Both clips get the same components: RGBA at index 0, plus RGB at index 1 for SWAP16 only. */
    const char *clips[] = {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName};
    int i;
    for (i = 0; i < 2; ++i) {
        OfxPropertySetHandle p;
        OfxStatus s = g_effects->clipDefine(effect, clips[i], &p);
        if (s != kOfxStatOK) return s;
        g_props->propSetString(p, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
        if (kind == SWAP16) g_props->propSetString(p, kOfxImageEffectPropSupportedComponents, 1, kOfxImageComponentRGB);
    }
    return kOfxStatOK;
}

/* Only SWAP16 reaches this. Each name joins the per-clip preference property with a clip's name,
   asking for 16-bit RGB on both Source and Output. */
static OfxStatus clip_preferences(OfxPropertySetHandle out)
{
    g_props->propSetString(out, "OfxImageClipPropDepth_Source", 0, kOfxBitDepthShort);
    g_props->propSetString(out, "OfxImageClipPropDepth_Output", 0, kOfxBitDepthShort);
    g_props->propSetString(out, "OfxImageClipPropComponents_Source", 0, kOfxImageComponentRGB);
    g_props->propSetString(out, "OfxImageClipPropComponents_Output", 0, kOfxImageComponentRGB);
    return kOfxStatOK;
}

/* One fetched image: its property handle, which goes back through clipReleaseImage, and the data,
   bounds, row stride and format strings read from it. */
typedef struct {
    OfxPropertySetHandle handle;
    unsigned char *data;
    OfxRectI bounds;
    int row_bytes;
    char *depth;
    char *components;
} Frame;

/* Gets the clip's handle and then its whole image at the given time. A failure before the image is
   held returns that status unchanged, and an image with no data pointer gives kOfxStatFailed. */
static OfxStatus fetch(OfxImageEffectHandle effect, const char *clip, OfxTime time, Frame *f)
{
    OfxImageClipHandle c;
    void *data = 0;
    OfxStatus s = g_effects->clipGetHandle(effect, clip, &c, 0);
    if (s == kOfxStatOK) s = g_effects->clipGetImage(c, time, 0, &f->handle);
    if (s != kOfxStatOK) return s;
    g_props->propGetPointer(f->handle, kOfxImagePropData, 0, &data);
    f->data = (unsigned char *)data;
    g_props->propGetIntN(f->handle, kOfxImagePropBounds, 4, &f->bounds.x1);
    g_props->propGetInt(f->handle, kOfxImagePropRowBytes, 0, &f->row_bytes);
    g_props->propGetString(f->handle, kOfxImageEffectPropPixelDepth, 0, &f->depth);
    g_props->propGetString(f->handle, kOfxImageEffectPropComponents, 0, &f->components);
    return f->data ? kOfxStatOK : kOfxStatFailed;
}

static OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle in, enum Kind kind)
{
    OfxTime time = 0;
    OfxRectI w;
    Frame src, dst;
    OfxStatus s;
    int x, y;
    OfxPropertySetHandle instance;
    double aspect = 0;
    g_props->propGetDouble(in, kOfxPropTime, 0, &time);
    g_props->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, &w.x1);
    /* As plug-ins written elsewhere do: the project's pixel aspect ratio, by its published name. */
    s = g_effects->getPropertySet(effect, &instance);
    if (s == kOfxStatOK) s = g_props->propGetDouble(instance, "OfxImageEffectPropPixelAspectRatio", 0, &aspect);
    /* A missing property or a ratio of zero or less ends the render before any image is fetched,
       so there is nothing to release. */
    if (s != kOfxStatOK || aspect <= 0) return kOfxStatErrMissingHostFeature;
    s = fetch(effect, kOfxImageEffectSimpleSourceClipName, time, &src);
    if (s != kOfxStatOK) return s;
    s = fetch(effect, kOfxImageEffectOutputClipName, time, &dst);
    /* The source is already held at this point, so it is released before the output's failure is
       returned. */
    if (s != kOfxStatOK) {
        g_effects->clipReleaseImage(src.handle);
        return s;
    }
    /* Only the format it asked for: anything else would be read as the wrong bytes. */
    if (kind == INVERT8) {
        /* Every kind other than INVERT8, HALF included, must get 16-bit RGB on both images. A
           mismatch leaves s non-OK, which skips the pixel loop while both images are still
           released below. */
        if (strcmp(src.depth, kOfxBitDepthByte) || strcmp(dst.depth, kOfxBitDepthByte) ||
            strcmp(src.components, kOfxImageComponentRGBA) || strcmp(dst.components, kOfxImageComponentRGBA))
            s = kOfxStatErrImageFormat;
    } else if (strcmp(src.depth, kOfxBitDepthShort) || strcmp(dst.depth, kOfxBitDepthShort) ||
               strcmp(src.components, kOfxImageComponentRGB) || strcmp(dst.components, kOfxImageComponentRGB)) {
        s = kOfxStatErrImageFormat;
    }
    /* Pixels are addressed relative to each image's bounds: with bounds y1 = -2 and 40 bytes per
       row, row 0 starts 80 bytes into the data. */
    for (y = w.y1; s == kOfxStatOK && y < w.y2; ++y)
        for (x = w.x1; x < w.x2; ++x) {
            if (kind == INVERT8) {
                const unsigned char *a = src.data + (y - src.bounds.y1) * src.row_bytes + (x - src.bounds.x1) * 4;
                unsigned char *b = dst.data + (y - dst.bounds.y1) * dst.row_bytes + (x - dst.bounds.x1) * 4;
                /* Each colour channel becomes 255 minus its value, so 0 turns into 255 and 200
                   into 55; alpha is copied unchanged. */
                b[0] = (unsigned char)(255 - a[0]);
                b[1] = (unsigned char)(255 - a[1]);
                b[2] = (unsigned char)(255 - a[2]);
                b[3] = a[3];
            } else {
                /* A 16-bit RGB pixel takes 6 bytes, so x = 5 with bounds x1 = 0 starts 30 bytes
                   into the row. */
                const uint16_t *a =
                    (const uint16_t *)(src.data + (y - src.bounds.y1) * src.row_bytes + (x - src.bounds.x1) * 6);
                uint16_t *b = (uint16_t *)(dst.data + (y - dst.bounds.y1) * dst.row_bytes + (x - dst.bounds.x1) * 6);
                b[0] = a[2];
                b[1] = a[1];
                b[2] = a[0];
            }
        }
    /* Reached after a format error too, so both images go back whether or not any pixels were
       written. */
    g_effects->clipReleaseImage(dst.handle);
    g_effects->clipReleaseImage(src.handle);
    return s;
}

static OfxStatus entry(enum Kind kind, const char *action, const void *handle, OfxPropertySetHandle in,
                       OfxPropertySetHandle out)
{
    OfxImageEffectHandle effect = (OfxImageEffectHandle)handle;
    /* Load must come first, because it is the only action that fetches the suites. */
    if (!strcmp(action, kOfxActionLoad)) return fetch_suites();
    if (!g_props || !g_effects) return kOfxStatErrMissingHostFeature;
    if (!strcmp(action, kOfxActionDescribe)) return describe(effect, kind);
    if (!strcmp(action, kOfxImageEffectActionDescribeInContext)) return describe_in_context(effect, kind);
    /* Only SWAP16 answers clip preferences; the other kinds fall through to the default reply. */
    if (!strcmp(action, kOfxImageEffectActionGetClipPreferences) && kind == SWAP16) return clip_preferences(out);
    if (!strcmp(action, kOfxImageEffectActionRender)) return render(effect, in, kind);
    if (!strcmp(action, kOfxActionCreateInstance) || !strcmp(action, kOfxActionDestroyInstance)) return kOfxStatOK;
    return kOfxStatReplyDefault;
}

static OfxStatus invert8_entry(const char *a, const void *h, OfxPropertySetHandle i, OfxPropertySetHandle o)
{
    return entry(INVERT8, a, h, i, o);
}
static OfxStatus swap16_entry(const char *a, const void *h, OfxPropertySetHandle i, OfxPropertySetHandle o)
{
    return entry(SWAP16, a, h, i, o);
}
static OfxStatus half_entry(const char *a, const void *h, OfxPropertySetHandle i, OfxPropertySetHandle o)
{
    return entry(HALF, a, h, i, o);
}

/* Each plug-in is version 1.0 on version 1 of the image-effect API and shares set_host; the order
   here sets the index that OfxGetPlugin serves. */
static OfxPlugin g_plugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.invert8", 1, 0, set_host, invert8_entry},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.swap16", 1, 0, set_host, swap16_entry},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.half", 1, 0, set_host, half_entry},
};

OfxExport int OfxGetNumberOfPlugins(void) { return 3; }

/* Any index outside 0 to 2 gets a null pointer instead of a read past the array. */
OfxExport OfxPlugin *OfxGetPlugin(int nth) { return nth >= 0 && nth < 3 ? &g_plugins[nth] : 0; }
