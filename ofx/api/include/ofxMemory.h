/*
 * Declares the suite through which a plug-in asks the host for memory, given back through
 * memoryFree with the pointer memoryAlloc handed out.
 */
#ifndef CELLUVIA_OFX_MEMORY_H
#define CELLUVIA_OFX_MEMORY_H
/* The memory suite: host-managed allocations. */

#include "ofxCore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxMemorySuite "OfxMemorySuite"

typedef struct OfxMemorySuiteV1 {
    OfxStatus (*memoryAlloc)(void *handle, size_t nBytes, void **allocatedData);
    OfxStatus (*memoryFree)(void *allocatedData);
} OfxMemorySuiteV1;

#ifdef __cplusplus
}
#endif

#endif
