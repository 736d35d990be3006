/* An OpenCL driver whose one platform lists no device, as mesa's does on a machine without a GPU
 * that it drives. The driver loader finds it through a vendor file beside the machine's own. */
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl_icd.h>

#include <string.h>

/* Keeps these entry points in the shared library's symbol table even when the build hides symbols
   by default, so the loader can look them up by name. */
#define EXPORTED __attribute__((visibility("default")))

/* The OpenCL driver convention puts the dispatch table pointer first in every object, and the
   loader routes calls on a platform through it. */
struct _cl_platform_id {
    cl_icd_dispatch* dispatch;
};

/* A tentative definition, so the functions below can hand out and compare its address; the
   initialised definition follows the dispatch table. */
static struct _cl_platform_id platform;

static cl_int CL_API_CALL get_platform_ids(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms)
{
    /* Reports the single platform: asking for neither the list nor the count, or giving a list
       with no room, is CL_INVALID_VALUE. */
    if ((platforms == NULL && num_platforms == NULL) || (platforms != NULL && num_entries == 0))
        return CL_INVALID_VALUE;
    if (platforms != NULL) platforms[0] = &platform;
    if (num_platforms != NULL) *num_platforms = 1;
    return CL_SUCCESS;
}

static cl_int CL_API_CALL get_platform_info(cl_platform_id id, cl_platform_info what, size_t size, void* value,
                                            size_t* size_ret)
{
    const char* text = NULL;
    switch (what) {
    case CL_PLATFORM_PROFILE: text = "FULL_PROFILE"; break;
    case CL_PLATFORM_VERSION: text = "OpenCL 1.2 no devices"; break;
    case CL_PLATFORM_NAME: text = "Platform without devices"; break;
    case CL_PLATFORM_VENDOR: text = "Celluvia tests"; break;
    case CL_PLATFORM_EXTENSIONS: text = "cl_khr_icd"; break;
    case CL_PLATFORM_ICD_SUFFIX_KHR: text = "NODEV"; break;
    /* Unknown queries fail before the platform is checked. */
    default: return CL_INVALID_VALUE;
    }
    if (id != &platform) return CL_INVALID_PLATFORM;
    const size_t n = strlen(text) + 1;
    if (value != NULL) {
        /* The size counts the terminating zero; a shorter buffer fails without being written. */
        if (size < n) return CL_INVALID_VALUE;
        memcpy(value, text, n);
    }
    if (size_ret != NULL) *size_ret = n;
    return CL_SUCCESS;
}

static cl_int CL_API_CALL get_device_ids(cl_platform_id id, cl_device_type type, cl_uint num_entries,
                                         cl_device_id* devices, cl_uint* num_devices)
{
    (void)type;
    (void)num_entries;
    (void)devices;
    if (id != &platform) return CL_INVALID_PLATFORM;
    if (num_devices != NULL) *num_devices = 0;
    /* For every device type the platform answers a count of 0 and CL_DEVICE_NOT_FOUND, leaving the
       list untouched. */
    return CL_DEVICE_NOT_FOUND;
}

static void* CL_API_CALL extension_function(const char* name)
{
    /* Only the loader's enumeration entry point resolves; every other name gives NULL. */
    if (strcmp(name, "clIcdGetPlatformIDsKHR") == 0) return (void*)&get_platform_ids;
    return NULL;
}

static void* CL_API_CALL extension_function_for_platform(cl_platform_id id, const char* name)
{
    (void)id;
    return extension_function(name);
}

/* Entries not named here are null pointers. */
static cl_icd_dispatch dispatch = {
    .clGetPlatformIDs = get_platform_ids,
    .clGetPlatformInfo = get_platform_info,
    .clGetDeviceIDs = get_device_ids,
    .clGetExtensionFunctionAddressForPlatform = extension_function_for_platform,
};
static struct _cl_platform_id platform = {&dispatch};

/* The loader asks for these by name. */
EXPORTED void* CL_API_CALL clGetExtensionFunctionAddress(const char* name) { return extension_function(name); }

EXPORTED cl_int CL_API_CALL clIcdGetPlatformIDsKHR(cl_uint num_entries, cl_platform_id* platforms,
                                                  cl_uint* num_platforms)
{
    return get_platform_ids(num_entries, platforms, num_platforms);
}

EXPORTED cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id id, cl_platform_info what, size_t size, void* value,
                                             size_t* size_ret)
{
    return get_platform_info(id, what, size, value, size_ret);
}
