// Our OpenFX C interface against the published binary interface real hosts are built on: record
// layouts, suite members in order with their signatures, status values and the texts hosts match on.
// A host reads a suite as an array of function pointers and compares names as bytes, so any slip
// here loads fine and then fails (or crashes) inside a real application.

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "ofxCore.h"
#include "ofxGPURender.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxKeySyms.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProperty.h"

namespace {

// Suites are plain arrays of function pointers: member N sits at N pointers and has this type.
#define OFX_SLOT(S, member, index, ...)                                                                    \
    static_assert(std::is_same_v<decltype(S::member), __VA_ARGS__>, #S "::" #member " has another type"); \
    static_assert(offsetof(S, member) == (index) * sizeof(void*), #S "::" #member " is out of place")

// Each suite gets both checks. OFX_SLOT pins every listed member to its index. This size check
// then fails if a member is added that no OFX_SLOT line names, such as an extra pointer at the
// end. For example, OFX_SIZE(S1, 18) requires 18 * 8 = 144 bytes on the 64-bit build enforced
// below.
#define OFX_SIZE(S, slots) static_assert(sizeof(S) == (slots) * sizeof(void*), #S " has another size")

using PS = OfxPropertySetHandle;
using St = OfxStatus;

// The byte offsets written as literals further down (8, 16, 24, 28, 32, 40, 48 for OfxPlugin) only
// hold when a pointer is 8 bytes. Checking this first makes a 32-bit build stop with one clear
// message instead of a scatter of offset failures.
static_assert(sizeof(void*) == 8, "the layouts below are those of the 64-bit hosts we ship for");

// ---- core records ----
static_assert(std::is_same_v<OfxStatus, int> && std::is_same_v<OfxTime, double>);
// OfxPluginEntryPoint is a function type, not a pointer type. That is why the OfxPlugin::mainEntry
// check further down expects OfxPluginEntryPoint* rather than the bare alias. The four parameters
// are a C string, an untyped const pointer and two property set handles, returning the int status.
static_assert(std::is_same_v<OfxPluginEntryPoint, St(const char*, const void*, PS, PS)>);
// The host's property set handle must be the very first pointer in OfxHost, at offset 0.
OFX_SLOT(OfxHost, host, 0, PS);
// fetchSuite is at the second pointer (offset 8). It takes the host handle, a suite name compared
// as text and an int, and returns an untyped const pointer. A plug-in reads that pointer as one of
// the suite records checked below, so those records must match byte for byte.
OFX_SLOT(OfxHost, fetchSuite, 1, const void* (*)(PS, const char*, int));
// Two pointers give 16 bytes, the same figure the C build of the headers asserts for OfxHost.
OFX_SIZE(OfxHost, 2);

// The API name string opens the record at offset 0.
static_assert(offsetof(OfxPlugin, pluginApi) == 0 && std::is_same_v<decltype(OfxPlugin::pluginApi), const char*>);
// apiVersion is a 4-byte int at offset 8. The next member is a pointer needing 8-byte alignment,
// so 4 bytes of padding follow and the identifier lands at 16, not 12.
static_assert(offsetof(OfxPlugin, apiVersion) == 8 && std::is_same_v<decltype(OfxPlugin::apiVersion), int>);
// The identifier pointer fills bytes 16 to 23.
static_assert(offsetof(OfxPlugin, pluginIdentifier) == 16 &&
              std::is_same_v<decltype(OfxPlugin::pluginIdentifier), const char*>);
// The two version numbers are unsigned int, 4 bytes each. Major sits at 24 and minor at 28, so
// together they fill 24 to 31 with no padding before the next pointer.
static_assert(offsetof(OfxPlugin, pluginVersionMajor) == 24 &&
              std::is_same_v<decltype(OfxPlugin::pluginVersionMajor), unsigned int>);
// Minor must directly follow major; swapping their order or their type would shift nothing else
// but would make hosts read the versions reversed or with the wrong signedness.
static_assert(offsetof(OfxPlugin, pluginVersionMinor) == 28 &&
              std::is_same_v<decltype(OfxPlugin::pluginVersionMinor), unsigned int>);
// setHost at 32 takes a pointer to the OfxHost record checked above. This offset and the total
// size are the two facts the C build of the headers also asserts.
static_assert(offsetof(OfxPlugin, setHost) == 32 && std::is_same_v<decltype(OfxPlugin::setHost), void (*)(OfxHost*)>);
// mainEntry is the last pointer, at 40. Its type is a pointer to the entry-point function type, so
// the signature checked above carries over to what hosts call through this slot.
static_assert(offsetof(OfxPlugin, mainEntry) == 40 &&
              std::is_same_v<decltype(OfxPlugin::mainEntry), OfxPluginEntryPoint*>);
// 40 plus one 8-byte pointer gives 48 with no trailing padding. Any added member or widened field
// would change this.
static_assert(sizeof(OfxPlugin) == 48);

// The integer rectangle is four 4-byte members. y1 at 4 and x2 at 8 fix the order in which a
// host's four consecutive ints are read.
static_assert(sizeof(OfxRectI) == 16 && offsetof(OfxRectI, y1) == 4 && offsetof(OfxRectI, x2) == 8);
// The double rectangle mirrors the integer one with 8-byte members, so every offset doubles: y1 at
// 8, x2 at 16, 32 bytes in all.
static_assert(sizeof(OfxRectD) == 32 && offsetof(OfxRectD, y1) == 8 && offsetof(OfxRectD, x2) == 16);
// Only sizes are pinned here. A double point is 16 bytes, an int point 8, and the double range 16.
static_assert(sizeof(OfxPointD) == 16 && sizeof(OfxPointI) == 8 && sizeof(OfxRangeD) == 16);
// The float RGBA colour is 4 × 4 = 16 bytes; the double RGB colour is 3 × 8 = 24 bytes.
static_assert(sizeof(OfxRGBAColourF) == 16 && sizeof(OfxRGBColourD) == 24);

// ---- property suite ----
using S1 = OfxPropertySuiteV1;
// The property suite is laid out in four blocks: single setters (pointer, string, double, int) at
// 0 to 3, array setters at 4 to 7, single getters at 8 to 11, array getters at 12 to 15, then
// reset and dimension. Every accessor takes the set, the property name and an int before its value
// argument.
OFX_SLOT(S1, propSetPointer, 0, St (*)(PS, const char*, int, void*));
OFX_SLOT(S1, propSetString, 1, St (*)(PS, const char*, int, const char*));
OFX_SLOT(S1, propSetDouble, 2, St (*)(PS, const char*, int, double));
OFX_SLOT(S1, propSetInt, 3, St (*)(PS, const char*, int, int));
// The array setters take a pointer to the first of several values rather than one value. For
// pointers that is void* const*, an array of pointers the call does not modify.
OFX_SLOT(S1, propSetPointerN, 4, St (*)(PS, const char*, int, void* const*));
OFX_SLOT(S1, propSetStringN, 5, St (*)(PS, const char*, int, const char* const*));
OFX_SLOT(S1, propSetDoubleN, 6, St (*)(PS, const char*, int, const double*));
OFX_SLOT(S1, propSetIntN, 7, St (*)(PS, const char*, int, const int*));
// Single getters write through an out pointer of the value type. Their types are the same as the
// matching array getters four slots later, so only the offset check tells the two apart.
OFX_SLOT(S1, propGetPointer, 8, St (*)(PS, const char*, int, void**));
OFX_SLOT(S1, propGetString, 9, St (*)(PS, const char*, int, char**));
OFX_SLOT(S1, propGetDouble, 10, St (*)(PS, const char*, int, double*));
OFX_SLOT(S1, propGetInt, 11, St (*)(PS, const char*, int, int*));
// propGetPointerN has exactly the type of propGetPointer (slot 8), and the same pairing holds for
// string, double and int. If two such slots were swapped, the type half of OFX_SLOT would still
// pass and only the offset half would fail.
OFX_SLOT(S1, propGetPointerN, 12, St (*)(PS, const char*, int, void**));
OFX_SLOT(S1, propGetStringN, 13, St (*)(PS, const char*, int, char**));
OFX_SLOT(S1, propGetDoubleN, 14, St (*)(PS, const char*, int, double*));
OFX_SLOT(S1, propGetIntN, 15, St (*)(PS, const char*, int, int*));
// Reset takes just the set and the name, with no index, so it acts on the property as a whole.
OFX_SLOT(S1, propReset, 16, St (*)(PS, const char*));
// The dimension is written through an int pointer; it is the only getter here without an index
// argument.
OFX_SLOT(S1, propGetDimension, 17, St (*)(PS, const char*, int*));
// 18 slots make 144 bytes; a 19th member would fail here even if every listed slot is in place.
OFX_SIZE(S1, 18);

// ---- image-effect suite ----
using S2 = OfxImageEffectSuiteV1;
using FX = OfxImageEffectHandle;
using Clip = OfxImageClipHandle;
using Mem = OfxImageMemoryHandle;
// Each image-effect call returns the int status. An effect's own property set and parameter set
// are fetched through its handle and written to out pointers.
OFX_SLOT(S2, getPropertySet, 0, St (*)(FX, PS*));
OFX_SLOT(S2, getParamSet, 1, St (*)(FX, OfxParamSetHandle*));
// clipDefine takes the effect and a clip name, and hands back a property set for that clip.
OFX_SLOT(S2, clipDefine, 2, St (*)(FX, const char*, PS*));
// clipGetHandle writes two outputs, the clip handle and its property set, in that order after the
// name.
OFX_SLOT(S2, clipGetHandle, 3, St (*)(FX, const char*, Clip*, PS*));
OFX_SLOT(S2, clipGetPropertySet, 4, St (*)(Clip, PS*));
// An image comes back as a property set handle. The region argument is a pointer to the double
// rectangle checked above and sits between the time and the out pointer.
OFX_SLOT(S2, clipGetImage, 5, St (*)(Clip, OfxTime, const OfxRectD*, PS*));
// Release takes that same property set handle, the one clipGetImage handed out, and nothing else.
OFX_SLOT(S2, clipReleaseImage, 6, St (*)(PS));
// The region of definition is written into a caller-supplied double rectangle for the given time.
OFX_SLOT(S2, clipGetRegionOfDefinition, 7, St (*)(Clip, OfxTime, OfxRectD*));
// abort is declared to return plain int. OfxStatus is itself int (asserted above), so this check
// could not tell int from OfxStatus here; it does still pin the single handle parameter and the
// slot.
OFX_SLOT(S2, abort, 8, int (*)(FX));
// The allocation size is a size_t, 8 bytes on the 64-bit layout asserted above. The new memory
// handle is written through the last argument.
OFX_SLOT(S2, imageMemoryAlloc, 9, St (*)(FX, size_t, Mem*));
OFX_SLOT(S2, imageMemoryFree, 10, St (*)(Mem));
// Locking yields a raw data pointer through void**. Free, lock and unlock all take the memory
// handle returned by imageMemoryAlloc.
OFX_SLOT(S2, imageMemoryLock, 11, St (*)(Mem, void**));
OFX_SLOT(S2, imageMemoryUnlock, 12, St (*)(Mem));
// 13 slots make 104 bytes, matching the C build's assertion of 13 pointers.
OFX_SIZE(S2, 13);

// ---- parameter suite ----
using S3 = OfxParameterSuiteV1;
using PSet = OfxParamSetHandle;
using P = OfxParamHandle;
// paramDefine takes the parameter set and two strings before writing the new parameter's property
// set.
OFX_SLOT(S3, paramDefine, 0, St (*)(PSet, const char*, const char*, PS*));
// paramGetHandle mirrors clipGetHandle: a name in, then a handle and a property set written out.
OFX_SLOT(S3, paramGetHandle, 1, St (*)(PSet, const char*, P*, PS*));
// This slot takes the parameter set, while the next takes a single parameter. The types differ, so
// a swap between them fails the type check.
OFX_SLOT(S3, paramSetGetPropertySet, 2, St (*)(PSet, PS*));
OFX_SLOT(S3, paramGetPropertySet, 3, St (*)(P, PS*));
// The value calls are variadic: their outputs or inputs travel as C varargs after the fixed
// arguments. The type check covers only those fixed leading arguments, and what follows the
// ellipsis is decided by each caller.
OFX_SLOT(S3, paramGetValue, 4, St (*)(P, ...));
OFX_SLOT(S3, paramGetValueAtTime, 5, St (*)(P, OfxTime, ...));
OFX_SLOT(S3, paramGetDerivative, 6, St (*)(P, OfxTime, ...));
// The integral is the only value call with two time arguments before the varargs.
OFX_SLOT(S3, paramGetIntegral, 7, St (*)(P, OfxTime, OfxTime, ...));
// Set calls mirror the get calls at slots 4 and 5 with identical types, so only their offsets keep
// them apart.
OFX_SLOT(S3, paramSetValue, 8, St (*)(P, ...));
OFX_SLOT(S3, paramSetValueAtTime, 9, St (*)(P, OfxTime, ...));
// The key count is written through an unsigned int pointer, and paramGetKeyTime takes its index as
// unsigned int to match.
OFX_SLOT(S3, paramGetNumKeys, 10, St (*)(P, unsigned int*));
OFX_SLOT(S3, paramGetKeyTime, 11, St (*)(P, unsigned int, OfxTime*));
// Key index lookup takes a time and a plain int and writes an int. It is signed, unlike the count
// and the key-time index.
OFX_SLOT(S3, paramGetKeyIndex, 12, St (*)(P, OfxTime, int, int*));
OFX_SLOT(S3, paramDeleteKey, 13, St (*)(P, OfxTime));
OFX_SLOT(S3, paramDeleteAllKeys, 14, St (*)(P));
// paramCopy takes two parameter handles, then a time, then a pointer to the double range checked
// above.
OFX_SLOT(S3, paramCopy, 15, St (*)(P, P, OfxTime, const OfxRangeD*));
// Edit begin and end act on the whole parameter set. Begin takes a name string, while end takes
// only the set.
OFX_SLOT(S3, paramEditBegin, 16, St (*)(PSet, const char*));
OFX_SLOT(S3, paramEditEnd, 17, St (*)(PSet));
// 18 slots, the same count as the property suite, so the C build checks both against 18 pointers.
OFX_SIZE(S3, 18);

// ---- memory, multi-thread, message and interact suites ----
OFX_SLOT(OfxMemorySuiteV1, memoryAlloc, 0, St (*)(void*, size_t, void**));
// Both memory calls take an untyped first pointer. Alloc writes the new block through void** after
// a size_t size.
OFX_SLOT(OfxMemorySuiteV1, memoryFree, 1, St (*)(void*));
// Two pointers, 16 bytes.
OFX_SIZE(OfxMemorySuiteV1, 2);

using S4 = OfxMultiThreadSuiteV1;
// The thread callback type is a function type taking two unsigned ints and a void pointer, so
// multiThread below expects a pointer to it.
static_assert(std::is_same_v<OfxThreadFunctionV1, void(unsigned int, unsigned int, void*)>);
// multiThread passes that callback pointer along with an unsigned count and an untyped pointer.
OFX_SLOT(S4, multiThread, 0, St (*)(OfxThreadFunctionV1*, unsigned int, void*));
OFX_SLOT(S4, multiThreadNumCPUs, 1, St (*)(unsigned int*));
OFX_SLOT(S4, multiThreadIndex, 2, St (*)(unsigned int*));
// This slot takes no arguments and returns plain int, which, as with abort, compares equal to
// OfxStatus.
OFX_SLOT(S4, multiThreadIsSpawnedThread, 3, int (*)());
// mutexCreate writes the new handle through a pointer and takes one int. The four calls after it
// take the handle by value.
OFX_SLOT(S4, mutexCreate, 4, St (*)(OfxMutexHandle*, int));
OFX_SLOT(S4, mutexDestroy, 5, St (*)(OfxMutexHandle));
OFX_SLOT(S4, mutexLock, 6, St (*)(OfxMutexHandle));
// The member keeps this exact spelling, with a capital L. mutexLock, mutexUnLock and mutexTryLock
// share one type, so their order is guarded only by offset.
OFX_SLOT(S4, mutexUnLock, 7, St (*)(OfxMutexHandle));
OFX_SLOT(S4, mutexTryLock, 8, St (*)(OfxMutexHandle));
// 9 slots, 72 bytes.
OFX_SIZE(S4, 9);

// The first message suite version holds a single variadic call: an untyped pointer, three strings,
// then varargs.
OFX_SLOT(OfxMessageSuiteV1, message, 0, St (*)(void*, const char*, const char*, const char*, ...));
OFX_SIZE(OfxMessageSuiteV1, 1);
// The second version keeps message at slot 0 with the same type. Reading its first pointer as the
// first version therefore reaches the same call.
OFX_SLOT(OfxMessageSuiteV2, message, 0, St (*)(void*, const char*, const char*, const char*, ...));
// setPersistentMessage has exactly the type of message. Its place at slot 1 is checked only by
// offset.
OFX_SLOT(OfxMessageSuiteV2, setPersistentMessage, 1, St (*)(void*, const char*, const char*, const char*, ...));
OFX_SLOT(OfxMessageSuiteV2, clearPersistentMessage, 2, St (*)(void*));
// Three pointers, the figure the C build also asserts.
OFX_SIZE(OfxMessageSuiteV2, 3);

// Swap and redraw share a type, so only their offsets keep them apart. The property set accessor
// comes last with an out pointer.
OFX_SLOT(OfxInteractSuiteV1, interactSwapBuffers, 0, St (*)(OfxInteractHandle));
OFX_SLOT(OfxInteractSuiteV1, interactRedraw, 1, St (*)(OfxInteractHandle));
OFX_SLOT(OfxInteractSuiteV1, interactGetPropertySet, 2, St (*)(OfxInteractHandle, PS*));
// Three pointers, matching the C build's assertion.
OFX_SIZE(OfxInteractSuiteV1, 3);

// Numbers hosts compare as values are checked here: status codes, the image-effect API version and
// interact key symbols. A wrong value compiles but changes meaning on the other side.
TEST(OfxAbi, StatusCodesAndNumbersHaveTheirPublishedValues)
{
    // Each row pairs our constant with the number it must equal and a name for the failure
    // message.
    struct Case {
        // long is used so every constant, whatever its declared integer type, is compared without
        // narrowing. For example, 0xffff (65535) fits with room to spare.
        long value;
        long published;
        // The name is the same text as the constant's identifier. It exists only to label which
        // row failed, since two numbers alone would not show which constant differed.
        const char* name;
    } cases[] = {
        {kOfxStatOK, 0, "kOfxStatOK"},
        {kOfxStatFailed, 1, "kOfxStatFailed"},
        {kOfxStatErrFatal, 2, "kOfxStatErrFatal"},
        {kOfxStatErrUnknown, 3, "kOfxStatErrUnknown"},
        {kOfxStatErrMissingHostFeature, 4, "kOfxStatErrMissingHostFeature"},
        {kOfxStatErrUnsupported, 5, "kOfxStatErrUnsupported"},
        {kOfxStatErrExists, 6, "kOfxStatErrExists"},
        {kOfxStatErrFormat, 7, "kOfxStatErrFormat"},
        {kOfxStatErrMemory, 8, "kOfxStatErrMemory"},
        {kOfxStatErrBadHandle, 9, "kOfxStatErrBadHandle"},
        {kOfxStatErrBadIndex, 10, "kOfxStatErrBadIndex"},
        {kOfxStatErrValue, 11, "kOfxStatErrValue"},
        {kOfxStatReplyYes, 12, "kOfxStatReplyYes"},
        {kOfxStatReplyNo, 13, "kOfxStatReplyNo"},
        {kOfxStatReplyDefault, 14, "kOfxStatReplyDefault"},
        {kOfxStatErrImageFormat, 1000, "kOfxStatErrImageFormat"},
        {kOfxStatGLOutOfMemory, 1001, "kOfxStatGLOutOfMemory"},
        {kOfxStatGLRenderFailed, 1002, "kOfxStatGLRenderFailed"},
        {kOfxImageEffectPluginApiVersion, 1, "kOfxImageEffectPluginApiVersion"},
        {kOfxKey_BackSpace, 0xff08, "kOfxKey_BackSpace"},
        {kOfxKey_Tab, 0xff09, "kOfxKey_Tab"},
        {kOfxKey_Return, 0xff0d, "kOfxKey_Return"},
        {kOfxKey_Escape, 0xff1b, "kOfxKey_Escape"},
        {kOfxKey_Delete, 0xffff, "kOfxKey_Delete"},
        {kOfxKey_Left, 0xff51, "kOfxKey_Left"},
        {kOfxKey_Up, 0xff52, "kOfxKey_Up"},
        {kOfxKey_Right, 0xff53, "kOfxKey_Right"},
        {kOfxKey_Down, 0xff54, "kOfxKey_Down"},
        {kOfxKey_Shift_L, 0xffe1, "kOfxKey_Shift_L"},
        {kOfxKey_Shift_R, 0xffe2, "kOfxKey_Shift_R"},
        {kOfxKey_Control_L, 0xffe3, "kOfxKey_Control_L"},
        {kOfxKey_Control_R, 0xffe4, "kOfxKey_Control_R"},
        {kOfxKey_space, 0x20, "kOfxKey_space"},
    };
    // Streaming the name onto EXPECT_EQ reports each mismatch separately and keeps going through
    // every row. A run with three wrong values therefore lists all three names.
    for (const auto& c : cases) EXPECT_EQ(c.value, c.published) << c.name;
}

// The names hosts and plug-ins match byte for byte; a few carry a "k" prefix or lack a word in the
// published text, and are kept so.
TEST(OfxAbi, NamesHaveTheirPublishedTexts)
{
    // Each row pairs the text our header gives a name with the exact text it must have.
    struct Case {
        // string_view makes EXPECT_EQ compare length and bytes. A const char* pair would compare
        // addresses, and a dropped letter or stray space would pass or fail for the wrong reason.
        std::string_view ours;
        // The expected texts are literals typed out here, independent of any header macro. A
        // header edit cannot change both sides at once.
        std::string_view published;
    } cases[] = {
    // ofxCore.h
    {kOfxActionLoad, "OfxActionLoad"},
    {kOfxActionDescribe, "OfxActionDescribe"},
    {kOfxActionUnload, "OfxActionUnload"},
    {kOfxActionPurgeCaches, "OfxActionPurgeCaches"},
    {kOfxActionSyncPrivateData, "OfxActionSyncPrivateData"},
    {kOfxActionCreateInstance, "OfxActionCreateInstance"},
    {kOfxActionDestroyInstance, "OfxActionDestroyInstance"},
    {kOfxActionInstanceChanged, "OfxActionInstanceChanged"},
    {kOfxActionBeginInstanceChanged, "OfxActionBeginInstanceChanged"},
    {kOfxActionEndInstanceChanged, "OfxActionEndInstanceChanged"},
    {kOfxActionBeginInstanceEdit, "OfxActionBeginInstanceEdit"},
    {kOfxActionEndInstanceEdit, "OfxActionEndInstanceEdit"},
    {kOfxPropAPIVersion, "OfxPropAPIVersion"},
    {kOfxPropTime, "OfxPropTime"},
    {kOfxPropIsInteractive, "OfxPropIsInteractive"},
    {kOfxPluginPropFilePath, "OfxPluginPropFilePath"},
    {kOfxPropInstanceData, "OfxPropInstanceData"},
    {kOfxPropType, "OfxPropType"},
    {kOfxPropName, "OfxPropName"},
    {kOfxPropVersion, "OfxPropVersion"},
    {kOfxPropVersionLabel, "OfxPropVersionLabel"},
    {kOfxPropPluginDescription, "OfxPropPluginDescription"},
    {kOfxPropLabel, "OfxPropLabel"},
    {kOfxPropIcon, "OfxPropIcon"},
    {kOfxPropShortLabel, "OfxPropShortLabel"},
    {kOfxPropLongLabel, "OfxPropLongLabel"},
    {kOfxPropChangeReason, "OfxPropChangeReason"},
    {kOfxPropEffectInstance, "OfxPropEffectInstance"},
    {kOfxPropHostOSHandle, "OfxPropHostOSHandle"},
    {kOfxPropParamSetNeedsSyncing, "OfxPropParamSetNeedsSyncing"},
    {kOfxTypeImageEffectHost, "OfxTypeImageEffectHost"},
    {kOfxTypeImageEffect, "OfxTypeImageEffect"},
    {kOfxTypeImageEffectInstance, "OfxTypeImageEffectInstance"},
    {kOfxTypeParameter, "OfxTypeParameter"},
    {kOfxTypeParameterInstance, "OfxTypeParameterInstance"},
    {kOfxTypeClip, "OfxTypeClip"},
    {kOfxTypeImage, "OfxTypeImage"},
    {kOfxChangeUserEdited, "OfxChangeUserEdited"},
    {kOfxChangePluginEdited, "OfxChangePluginEdited"},
    {kOfxChangeTime, "OfxChangeTime"},
    // ofxProperty.h
    {kOfxPropertySuite, "OfxPropertySuite"},
    // ofxMemory.h
    {kOfxMemorySuite, "OfxMemorySuite"},
    // ofxMultiThread.h
    {kOfxMultiThreadSuite, "OfxMultiThreadSuite"},
    // ofxMessage.h
    {kOfxMessageSuite, "OfxMessageSuite"},
    {kOfxMessageFatal, "OfxMessageFatal"},
    {kOfxMessageError, "OfxMessageError"},
    {kOfxMessageWarning, "OfxMessageWarning"},
    {kOfxMessageMessage, "OfxMessageMessage"},
    {kOfxMessageLog, "OfxMessageLog"},
    {kOfxMessageQuestion, "OfxMessageQuestion"},
    // ofxParam.h
    {kOfxParameterSuite, "OfxParameterSuite"},
    {kOfxParamTypeInteger, "OfxParamTypeInteger"},
    {kOfxParamTypeDouble, "OfxParamTypeDouble"},
    {kOfxParamTypeBoolean, "OfxParamTypeBoolean"},
    {kOfxParamTypeChoice, "OfxParamTypeChoice"},
    {kOfxParamTypeStrChoice, "OfxParamTypeStrChoice"},
    {kOfxParamTypeRGBA, "OfxParamTypeRGBA"},
    {kOfxParamTypeRGB, "OfxParamTypeRGB"},
    {kOfxParamTypeDouble2D, "OfxParamTypeDouble2D"},
    {kOfxParamTypeInteger2D, "OfxParamTypeInteger2D"},
    {kOfxParamTypeDouble3D, "OfxParamTypeDouble3D"},
    {kOfxParamTypeInteger3D, "OfxParamTypeInteger3D"},
    {kOfxParamTypeString, "OfxParamTypeString"},
    {kOfxParamTypeCustom, "OfxParamTypeCustom"},
    {kOfxParamTypeGroup, "OfxParamTypeGroup"},
    {kOfxParamTypePage, "OfxParamTypePage"},
    {kOfxParamTypePushButton, "OfxParamTypePushButton"},
    {kOfxParamHostPropSupportsCustomAnimation, "OfxParamHostPropSupportsCustomAnimation"},
    {kOfxParamHostPropSupportsStringAnimation, "OfxParamHostPropSupportsStringAnimation"},
    {kOfxParamHostPropSupportsBooleanAnimation, "OfxParamHostPropSupportsBooleanAnimation"},
    {kOfxParamHostPropSupportsChoiceAnimation, "OfxParamHostPropSupportsChoiceAnimation"},
    {kOfxParamHostPropSupportsStrChoiceAnimation, "OfxParamHostPropSupportsStrChoiceAnimation"},
    {kOfxParamHostPropSupportsStrChoice, "OfxParamHostPropSupportsStrChoice"},
    {kOfxParamHostPropSupportsCustomInteract, "OfxParamHostPropSupportsCustomInteract"},
    {kOfxParamHostPropMaxParameters, "OfxParamHostPropMaxParameters"},
    {kOfxParamHostPropMaxPages, "OfxParamHostPropMaxPages"},
    {kOfxParamHostPropPageRowColumnCount, "OfxParamHostPropPageRowColumnCount"},
    {kOfxParamHostPropSupportsParametricAnimation, "OfxParamHostPropSupportsParametricAnimation"},
    {kOfxParamPageSkipRow, "OfxParamPageSkipRow"},
    {kOfxParamPageSkipColumn, "OfxParamPageSkipColumn"},
    {kOfxParamPropInteractV1, "OfxParamPropInteractV1"},
    {kOfxParamPropInteractSize, "OfxParamPropInteractSize"},
    {kOfxParamPropInteractSizeAspect, "OfxParamPropInteractSizeAspect"},
    {kOfxParamPropInteractMinimumSize, "OfxParamPropInteractMinimumSize"},
    {kOfxParamPropInteractPreferedSize, "OfxParamPropInteractPreferedSize"},
    {kOfxParamPropType, "OfxParamPropType"},
    {kOfxParamPropAnimates, "OfxParamPropAnimates"},
    {kOfxParamPropCanUndo, "OfxParamPropCanUndo"},
    {kOfxParamPropIsAnimating, "OfxParamPropIsAnimating"},
    {kOfxParamPropPluginMayWrite, "OfxParamPropPluginMayWrite"},
    {kOfxParamPropPersistant, "OfxParamPropPersistant"},
    {kOfxParamPropEvaluateOnChange, "OfxParamPropEvaluateOnChange"},
    {kOfxParamPropSecret, "OfxParamPropSecret"},
    {kOfxParamPropScriptName, "OfxParamPropScriptName"},
    {kOfxParamPropCacheInvalidation, "OfxParamPropCacheInvalidation"},
    {kOfxParamInvalidateValueChange, "OfxParamInvalidateValueChange"},
    {kOfxParamInvalidateValueChangeToEnd, "OfxParamInvalidateValueChangeToEnd"},
    {kOfxParamInvalidateAll, "OfxParamInvalidateAll"},
    {kOfxParamPropHint, "OfxParamPropHint"},
    {kOfxParamPropDefault, "OfxParamPropDefault"},
    {kOfxParamPropDoubleType, "OfxParamPropDoubleType"},
    {kOfxParamDoubleTypePlain, "OfxParamDoubleTypePlain"},
    {kOfxParamDoubleTypeScale, "OfxParamDoubleTypeScale"},
    {kOfxParamDoubleTypeAngle, "OfxParamDoubleTypeAngle"},
    {kOfxParamDoubleTypeTime, "OfxParamDoubleTypeTime"},
    {kOfxParamDoubleTypeAbsoluteTime, "OfxParamDoubleTypeAbsoluteTime"},
    {kOfxParamDoubleTypeX, "OfxParamDoubleTypeX"},
    {kOfxParamDoubleTypeY, "OfxParamDoubleTypeY"},
    {kOfxParamDoubleTypeXAbsolute, "OfxParamDoubleTypeXAbsolute"},
    {kOfxParamDoubleTypeYAbsolute, "OfxParamDoubleTypeYAbsolute"},
    {kOfxParamDoubleTypeXY, "OfxParamDoubleTypeXY"},
    {kOfxParamDoubleTypeXYAbsolute, "OfxParamDoubleTypeXYAbsolute"},
    {kOfxParamPropDefaultCoordinateSystem, "OfxParamPropDefaultCoordinateSystem"},
    {kOfxParamCoordinatesCanonical, "OfxParamCoordinatesCanonical"},
    {kOfxParamCoordinatesNormalised, "OfxParamCoordinatesNormalised"},
    {kOfxParamPropHasHostOverlayHandle, "OfxParamPropHasHostOverlayHandle"},
    {kOfxParamPropUseHostOverlayHandle, "kOfxParamPropUseHostOverlayHandle"},
    {kOfxParamPropShowTimeMarker, "OfxParamPropShowTimeMarker"},
    {kOfxPluginPropParamPageOrder, "OfxPluginPropParamPageOrder"},
    {kOfxParamPropPageChild, "OfxParamPropPageChild"},
    {kOfxParamPropParent, "OfxParamPropParent"},
    {kOfxParamPropGroupOpen, "OfxParamPropGroupOpen"},
    {kOfxParamPropEnabled, "OfxParamPropEnabled"},
    {kOfxParamPropDataPtr, "OfxParamPropDataPtr"},
    {kOfxParamPropChoiceOption, "OfxParamPropChoiceOption"},
    {kOfxParamPropChoiceOrder, "OfxParamPropChoiceOrder"},
    {kOfxParamPropChoiceEnum, "OfxParamPropChoiceEnum"},
    {kOfxParamPropMin, "OfxParamPropMin"},
    {kOfxParamPropMax, "OfxParamPropMax"},
    {kOfxParamPropDisplayMin, "OfxParamPropDisplayMin"},
    {kOfxParamPropDisplayMax, "OfxParamPropDisplayMax"},
    {kOfxParamPropIncrement, "OfxParamPropIncrement"},
    {kOfxParamPropDigits, "OfxParamPropDigits"},
    {kOfxParamPropDimensionLabel, "OfxParamPropDimensionLabel"},
    {kOfxParamPropIsAutoKeying, "OfxParamPropIsAutoKeying"},
    {kOfxParamPropCustomInterpCallbackV1, "OfxParamPropCustomCallbackV1"},
    {kOfxParamPropStringMode, "OfxParamPropStringMode"},
    {kOfxParamPropStringFilePathExists, "OfxParamPropStringFilePathExists"},
    {kOfxParamStringIsSingleLine, "OfxParamStringIsSingleLine"},
    {kOfxParamStringIsMultiLine, "OfxParamStringIsMultiLine"},
    {kOfxParamStringIsFilePath, "OfxParamStringIsFilePath"},
    {kOfxParamStringIsDirectoryPath, "OfxParamStringIsDirectoryPath"},
    {kOfxParamStringIsLabel, "OfxParamStringIsLabel"},
    {kOfxParamStringIsRichTextFormat, "OfxParamStringIsRichTextFormat"},
    // ofxInteract.h
    {kOfxInteractSuite, "OfxInteractSuite"},
    {kOfxInteractActionDraw, "OfxInteractActionDraw"},
    {kOfxInteractActionPenMotion, "OfxInteractActionPenMotion"},
    {kOfxInteractActionPenDown, "OfxInteractActionPenDown"},
    {kOfxInteractActionPenUp, "OfxInteractActionPenUp"},
    {kOfxInteractActionKeyDown, "OfxInteractActionKeyDown"},
    {kOfxInteractActionKeyUp, "OfxInteractActionKeyUp"},
    {kOfxInteractActionKeyRepeat, "OfxInteractActionKeyRepeat"},
    {kOfxInteractActionGainFocus, "OfxInteractActionGainFocus"},
    {kOfxInteractActionLoseFocus, "OfxInteractActionLoseFocus"},
    {kOfxInteractPropSlaveToParam, "OfxInteractPropSlaveToParam"},
    {kOfxInteractPropPixelScale, "OfxInteractPropPixelScale"},
    {kOfxInteractPropBackgroundColour, "OfxInteractPropBackgroundColour"},
    {kOfxInteractPropViewportSize, "OfxInteractPropViewport"},
    {kOfxInteractPropHasAlpha, "OfxInteractPropHasAlpha"},
    {kOfxInteractPropBitDepth, "OfxInteractPropBitDepth"},
    {kOfxInteractPropPenPosition, "OfxInteractPropPenPosition"},
    {kOfxInteractPropPenViewportPosition, "OfxInteractPropPenViewportPosition"},
    {kOfxInteractPropPenPressure, "OfxInteractPropPenPressure"},
    {kOfxInteractPropSuggestedColour, "OfxInteractPropSuggestedColour"},
    {kOfxInteractPropDrawContext, "OfxInteractPropDrawContext"},
    {kOfxPropKeySym, "kOfxPropKeySym"},
    {kOfxPropKeyString, "kOfxPropKeyString"},
    // ofxImageEffect.h
    {kOfxImageEffectPluginApi, "OfxImageEffectPluginAPI"},
    {kOfxImageEffectSuite, "OfxImageEffectSuite"},
    {kOfxImageEffectContextGenerator, "OfxImageEffectContextGenerator"},
    {kOfxImageEffectContextFilter, "OfxImageEffectContextFilter"},
    {kOfxImageEffectContextTransition, "OfxImageEffectContextTransition"},
    {kOfxImageEffectContextPaint, "OfxImageEffectContextPaint"},
    {kOfxImageEffectContextGeneral, "OfxImageEffectContextGeneral"},
    {kOfxImageEffectContextRetimer, "OfxImageEffectContextRetimer"},
    {kOfxImageEffectContextReader, "OfxImageEffectContextReader"},
    {kOfxImageEffectContextWriter, "OfxImageEffectContextWriter"},
    {kOfxImageEffectActionGetRegionOfDefinition, "OfxImageEffectActionGetRegionOfDefinition"},
    {kOfxImageEffectActionGetRegionsOfInterest, "OfxImageEffectActionGetRegionsOfInterest"},
    {kOfxImageEffectActionGetTimeDomain, "OfxImageEffectActionGetTimeDomain"},
    {kOfxImageEffectActionGetFramesNeeded, "OfxImageEffectActionGetFramesNeeded"},
    {kOfxImageEffectActionGetClipPreferences, "OfxImageEffectActionGetClipPreferences"},
    {kOfxImageEffectActionIsIdentity, "OfxImageEffectActionIsIdentity"},
    {kOfxImageEffectActionRender, "OfxImageEffectActionRender"},
    {kOfxImageEffectActionBeginSequenceRender, "OfxImageEffectActionBeginSequenceRender"},
    {kOfxImageEffectActionEndSequenceRender, "OfxImageEffectActionEndSequenceRender"},
    {kOfxImageEffectActionDescribeInContext, "OfxImageEffectActionDescribeInContext"},
    {kOfxImageEffectOutputClipName, "Output"},
    {kOfxImageEffectSimpleSourceClipName, "Source"},
    {kOfxImageEffectTransitionSourceFromClipName, "SourceFrom"},
    {kOfxImageEffectTransitionSourceToClipName, "SourceTo"},
    {kOfxImageEffectTransitionParamName, "Transition"},
    {kOfxImageEffectRetimerParamName, "SourceTime"},
    {kOfxImageEffectPropSupportedContexts, "OfxImageEffectPropSupportedContexts"},
    {kOfxImageEffectPropPluginHandle, "OfxImageEffectPropPluginHandle"},
    {kOfxImageEffectHostPropIsBackground, "OfxImageEffectHostPropIsBackground"},
    {kOfxImageEffectPluginPropSingleInstance, "OfxImageEffectPluginPropSingleInstance"},
    {kOfxImageEffectPluginRenderThreadSafety, "OfxImageEffectPluginRenderThreadSafety"},
    {kOfxImageEffectRenderUnsafe, "OfxImageEffectRenderUnsafe"},
    {kOfxImageEffectRenderInstanceSafe, "OfxImageEffectRenderInstanceSafe"},
    {kOfxImageEffectRenderFullySafe, "OfxImageEffectRenderFullySafe"},
    {kOfxImageEffectPluginPropHostFrameThreading, "OfxImageEffectPluginPropHostFrameThreading"},
    {kOfxImageEffectPropSupportsMultipleClipDepths, "OfxImageEffectPropMultipleClipDepths"},
    {kOfxImageEffectPropSupportsMultipleClipPARs, "OfxImageEffectPropSupportsMultipleClipPARs"},
    {kOfxImageEffectPropSetableFrameRate, "OfxImageEffectPropSetableFrameRate"},
    {kOfxImageEffectPropSetableFielding, "OfxImageEffectPropSetableFielding"},
    {kOfxImageEffectPluginPropOverlayInteractV1, "OfxImageEffectPluginPropOverlayInteractV1"},
    {kOfxImageEffectPropSupportsMultiResolution, "OfxImageEffectPropSupportsMultiResolution"},
    {kOfxImageEffectPropSupportsTiles, "OfxImageEffectPropSupportsTiles"},
    {kOfxImageEffectPropTemporalClipAccess, "OfxImageEffectPropTemporalClipAccess"},
    {kOfxImageEffectPluginPropGrouping, "OfxImageEffectPluginPropGrouping"},
    {kOfxImageEffectPluginPropFieldRenderTwiceAlways, "OfxImageEffectPluginPropFieldRenderTwiceAlways"},
    {kOfxImageEffectPropSupportedPixelDepths, "OfxImageEffectPropSupportedPixelDepths"},
    {kOfxImageEffectPropClipPreferencesSlaveParam, "OfxImageEffectPropClipPreferencesSlaveParam"},
    {kOfxImageEffectPropSupportedComponents, "OfxImageEffectPropSupportedComponents"},
    {kOfxImageEffectPropSupportsOverlays, "OfxImageEffectPropSupportsOverlays"},
    {kOfxImageEffectHostPropNativeOrigin, "OfxImageEffectHostPropNativeOrigin"},
    {kOfxHostNativeOriginBottomLeft, "kOfxImageEffectHostPropNativeOriginBottomLeft"},
    {kOfxHostNativeOriginTopLeft, "kOfxImageEffectHostPropNativeOriginTopLeft"},
    {kOfxHostNativeOriginCenter, "kOfxImageEffectHostPropNativeOriginCenter"},
    {kOfxImageEffectPropNoSpatialAwareness, "OfxImageEffectPropNoSpatialAwareness"},
    {kOfxImageEffectPropCPURenderSupported, "OfxImageEffectPropCPURenderSupported"},
    {kOfxImageEffectPropContext, "OfxImageEffectPropContext"},
    {kOfxImageEffectPropPixelDepth, "OfxImageEffectPropPixelDepth"},
    {kOfxImageEffectPropComponents, "OfxImageEffectPropComponents"},
    {kOfxImageEffectPropPreMultiplication, "OfxImageEffectPropPreMultiplication"},
    {kOfxImageOpaque, "OfxImageOpaque"},
    {kOfxImagePreMultiplied, "OfxImageAlphaPremultiplied"},
    {kOfxImageUnPreMultiplied, "OfxImageAlphaUnPremultiplied"},
    {kOfxImageEffectPropProjectSize, "OfxImageEffectPropProjectSize"},
    {kOfxImageEffectPropProjectOffset, "OfxImageEffectPropProjectOffset"},
    {kOfxImageEffectPropProjectExtent, "OfxImageEffectPropProjectExtent"},
    {kOfxImageEffectPropProjectPixelAspectRatio, "OfxImageEffectPropPixelAspectRatio"},
    {kOfxImageEffectInstancePropEffectDuration, "OfxImageEffectInstancePropEffectDuration"},
    {kOfxImageEffectInstancePropSequentialRender, "OfxImageEffectInstancePropSequentialRender"},
    {kOfxImageEffectPropFrameRate, "OfxImageEffectPropFrameRate"},
    {kOfxImageEffectPropUnmappedFrameRate, "OfxImageEffectPropUnmappedFrameRate"},
    {kOfxImageEffectPropFrameStep, "OfxImageEffectPropFrameStep"},
    {kOfxImageEffectPropFrameRange, "OfxImageEffectPropFrameRange"},
    {kOfxImageEffectPropUnmappedFrameRange, "OfxImageEffectPropUnmappedFrameRange"},
    {kOfxImageEffectFrameVarying, "OfxImageEffectFrameVarying"},
    {kOfxImageEffectPropRenderScale, "OfxImageEffectPropRenderScale"},
    {kOfxImageEffectPropRenderQualityDraft, "OfxImageEffectPropRenderQualityDraft"},
    {kOfxImageEffectPropFieldToRender, "OfxImageEffectPropFieldToRender"},
    {kOfxImageEffectPropRegionOfDefinition, "OfxImageEffectPropRegionOfDefinition"},
    {kOfxImageEffectPropRegionOfInterest, "OfxImageEffectPropRegionOfInterest"},
    {kOfxImageEffectPropRenderWindow, "OfxImageEffectPropRenderWindow"},
    {kOfxImageEffectPropSequentialRenderStatus, "OfxImageEffectPropSequentialRenderStatus"},
    {kOfxImageEffectPropInteractiveRenderStatus, "OfxImageEffectPropInteractiveRenderStatus"},
    {kOfxImageEffectPropInAnalysis, "OfxImageEffectPropInAnalysis"},
    {kOfxImageClipPropOptional, "OfxImageClipPropOptional"},
    {kOfxImageClipPropIsMask, "OfxImageClipPropIsMask"},
    {kOfxImageClipPropFieldExtraction, "OfxImageClipPropFieldExtraction"},
    {kOfxImageClipPropFieldOrder, "OfxImageClipPropFieldOrder"},
    {kOfxImageClipPropConnected, "OfxImageClipPropConnected"},
    {kOfxImageClipPropUnmappedComponents, "OfxImageClipPropUnmappedComponents"},
    {kOfxImageClipPropUnmappedPixelDepth, "OfxImageClipPropUnmappedPixelDepth"},
    {kOfxImageClipPropContinuousSamples, "OfxImageClipPropContinuousSamples"},
    {kOfxImageClipPropThumbnail, "kOfxImageClipPropThumbnail"},
    {kOfxImagePropData, "OfxImagePropData"},
    {kOfxImagePropBounds, "OfxImagePropBounds"},
    {kOfxImagePropRegionOfDefinition, "OfxImagePropRegionOfDefinition"},
    {kOfxImagePropRowBytes, "OfxImagePropRowBytes"},
    {kOfxImagePropField, "OfxImagePropField"},
    {kOfxImagePropUniqueIdentifier, "OfxImagePropUniqueIdentifier"},
    {kOfxImagePropPixelAspectRatio, "OfxImagePropPixelAspectRatio"},
    {kOfxImageFieldNone, "OfxFieldNone"},
    {kOfxImageFieldBoth, "OfxFieldBoth"},
    {kOfxImageFieldLower, "OfxFieldLower"},
    {kOfxImageFieldUpper, "OfxFieldUpper"},
    {kOfxImageFieldSingle, "OfxFieldSingle"},
    {kOfxImageFieldDoubled, "OfxFieldDoubled"},
    {kOfxImageComponentNone, "OfxImageComponentNone"},
    {kOfxImageComponentRGBA, "OfxImageComponentRGBA"},
    {kOfxImageComponentRGB, "OfxImageComponentRGB"},
    {kOfxImageComponentAlpha, "OfxImageComponentAlpha"},
    {kOfxBitDepthNone, "OfxBitDepthNone"},
    {kOfxBitDepthByte, "OfxBitDepthByte"},
    {kOfxBitDepthShort, "OfxBitDepthShort"},
    {kOfxBitDepthHalf, "OfxBitDepthHalf"},
    {kOfxBitDepthFloat, "OfxBitDepthFloat"},
    // ofxGPURender.h
    {kOfxImageEffectPropOpenGLRenderSupported, "OfxImageEffectPropOpenGLRenderSupported"},
    {kOfxImageEffectPropOpenGLEnabled, "OfxImageEffectPropOpenGLEnabled"},
    {kOfxImageEffectPropCudaRenderSupported, "OfxImageEffectPropCudaRenderSupported"},
    {kOfxImageEffectPropCudaEnabled, "OfxImageEffectPropCudaEnabled"},
    {kOfxImageEffectPropCudaStreamSupported, "OfxImageEffectPropCudaStreamSupported"},
    {kOfxImageEffectPropCudaStream, "OfxImageEffectPropCudaStream"},
    {kOfxImageEffectPropMetalRenderSupported, "OfxImageEffectPropMetalRenderSupported"},
    {kOfxImageEffectPropMetalEnabled, "OfxImageEffectPropMetalEnabled"},
    {kOfxImageEffectPropMetalCommandQueue, "OfxImageEffectPropMetalCommandQueue"},
    {kOfxImageEffectPropOpenCLRenderSupported, "OfxImageEffectPropOpenCLRenderSupported"},
    {kOfxImageEffectPropOpenCLSupported, "OfxImageEffectPropOpenCLSupported"},
    {kOfxImageEffectPropOpenCLEnabled, "OfxImageEffectPropOpenCLEnabled"},
    {kOfxImageEffectPropOpenCLCommandQueue, "OfxImageEffectPropOpenCLCommandQueue"},
    {kOfxImageEffectPropOpenCLImage, "OfxImageEffectPropOpenCLImage"},
    };
    // No label is streamed because a failure already prints both texts. Rows whose expected text
    // differs in form from the identifier, such as "Output" or "OfxFieldNone", are checked exactly
    // like the rest.
    for (const auto& c : cases) EXPECT_EQ(c.ours, c.published);
}

} // namespace
