/* An OpenCL layer for tests (OPENCL_LAYERS names it) that makes every device of the drivers below
 * it answer as one without image support, as OpenCL 3.0 allows and some drivers do: it reports
 * CL_DEVICE_IMAGE_SUPPORT false and image limits of 0, and refuses to make images with
 * CL_INVALID_OPERATION. Everything else goes to the driver unchanged. */
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl_layer.h>

#include <string.h>

/* Lets the loader find clGetLayerInfo and clInitLayer by name even when the build hides symbols by
   default. */
#define EXPORTED __attribute__((visibility("default")))

/* The next layer or driver down, set by clInitLayer; every forwarded call goes through it, so
   nothing here works before that call. */
static const struct _cl_icd_dispatch* below;
/* This layer's table: a copy of the one below with the image entries replaced. */
static struct _cl_icd_dispatch dispatch;

static cl_int CL_API_CALL get_device_info(cl_device_id device, cl_device_info what, size_t size, void* value,
                                          size_t* size_ret)
{
    switch (what) {
    case CL_DEVICE_IMAGE_SUPPORT: {
        /* The driver still answers first, so its errors and reported size stand; only a successful
           value is overwritten with false. */
        const cl_int result = below->clGetDeviceInfo(device, what, size, value, size_ret);
        if (result == CL_SUCCESS && value != NULL) *(cl_bool*)value = CL_FALSE;
        return result;
    }
    case CL_DEVICE_IMAGE2D_MAX_WIDTH:
    case CL_DEVICE_IMAGE2D_MAX_HEIGHT:
    case CL_DEVICE_IMAGE3D_MAX_WIDTH:
    case CL_DEVICE_IMAGE3D_MAX_HEIGHT:
    case CL_DEVICE_IMAGE3D_MAX_DEPTH:
    case CL_DEVICE_MAX_READ_IMAGE_ARGS:
    case CL_DEVICE_MAX_WRITE_IMAGE_ARGS:
    case CL_DEVICE_MAX_SAMPLERS: {
        const cl_int result = below->clGetDeviceInfo(device, what, size, value, size_ret);
        /* Zeroes the size the driver reported when the caller asked for it, else the whole buffer
           the caller gave. */
        if (result == CL_SUCCESS && value != NULL) memset(value, 0, size_ret != NULL ? *size_ret : size);
        return result;
    }
    default: return below->clGetDeviceInfo(device, what, size, value, size_ret);
    }
}

/* Every image creation fails the same way, whatever the arguments, and returns no memory object. */
static cl_mem CL_API_CALL create_image(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                       const cl_image_desc* desc, void* host_ptr, cl_int* errcode_ret)
{
    (void)context, (void)flags, (void)format, (void)desc, (void)host_ptr;
    if (errcode_ret != NULL) *errcode_ret = CL_INVALID_OPERATION;
    return NULL;
}

/* The older 2D and 3D entry points take the same refusal, with no description passed on. */
static cl_mem CL_API_CALL create_image_2d(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                          size_t width, size_t height, size_t row_pitch, void* host_ptr,
                                          cl_int* errcode_ret)
{
    (void)width, (void)height, (void)row_pitch;
    return create_image(context, flags, format, NULL, host_ptr, errcode_ret);
}

static cl_mem CL_API_CALL create_image_3d(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                          size_t width, size_t height, size_t depth, size_t row_pitch,
                                          size_t slice_pitch, void* host_ptr, cl_int* errcode_ret)
{
    (void)width, (void)height, (void)depth, (void)row_pitch, (void)slice_pitch;
    return create_image(context, flags, format, NULL, host_ptr, errcode_ret);
}

EXPORTED cl_int CL_API_CALL clGetLayerInfo(cl_layer_info name, size_t size, void* value, size_t* size_ret)
{
    /* Only the layer API version can be queried; a buffer too small for it fails without being
       written. */
    if (name != CL_LAYER_API_VERSION) return CL_INVALID_VALUE;
    const cl_layer_api_version version = CL_LAYER_API_VERSION_100;
    if (value != NULL) {
        if (size < sizeof version) return CL_INVALID_VALUE;
        memcpy(value, &version, sizeof version);
    }
    if (size_ret != NULL) *size_ret = sizeof version;
    return CL_SUCCESS;
}

EXPORTED cl_int CL_API_CALL clInitLayer(cl_uint num_entries, const struct _cl_icd_dispatch* target,
                                        cl_uint* num_entries_ret, const struct _cl_icd_dispatch** layer_dispatch)
{
    /* The number of function pointers this layer's table holds. */
    const cl_uint entries = sizeof dispatch / sizeof(void*);
    if (target == NULL || num_entries_ret == NULL || layer_dispatch == NULL) return CL_INVALID_VALUE;
    below = target;
    /* Copies as many of the driver's entries as both tables hold; any beyond num_entries stay
       zero, as the table has static storage. */
    memcpy(&dispatch, target, (num_entries < entries ? num_entries : entries) * sizeof(void*));
    /* The overrides come after the copy so that it cannot overwrite them. */
    dispatch.clGetDeviceInfo = get_device_info;
    dispatch.clCreateImage = create_image;
    dispatch.clCreateImage2D = create_image_2d;
    dispatch.clCreateImage3D = create_image_3d;
    *num_entries_ret = entries;
    *layer_dispatch = &dispatch;
    return CL_SUCCESS;
}
