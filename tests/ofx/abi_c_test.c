/* The headers must also build as C, as hosts written in C include them, with the same layouts. */

#include <stddef.h>

#include "ofxGPURender.h"
#include "ofxImageEffect.h"
#include "ofxKeySyms.h"

_Static_assert(sizeof(OfxPlugin) == 48 && offsetof(OfxPlugin, setHost) == 32, "OfxPlugin layout");
_Static_assert(sizeof(OfxHost) == 16, "OfxHost layout");
_Static_assert(sizeof(OfxPropertySuiteV1) == 18 * sizeof(void *), "property suite size");
_Static_assert(sizeof(OfxImageEffectSuiteV1) == 13 * sizeof(void *), "image-effect suite size");
_Static_assert(sizeof(OfxParameterSuiteV1) == 18 * sizeof(void *), "parameter suite size");
_Static_assert(sizeof(OfxMultiThreadSuiteV1) == 9 * sizeof(void *), "multi-thread suite size");
_Static_assert(sizeof(OfxMessageSuiteV2) == 3 * sizeof(void *), "message suite size");
_Static_assert(sizeof(OfxInteractSuiteV1) == 3 * sizeof(void *), "interact suite size");
