/* A stub OpenCL driver for tests, found by the driver loader through a vendor file beside the
 * machine's own. Its one platform fails as CELLUVIA_STUB_ICD_FAULT says, as drivers on users'
 * machines do (a stale GPU driver after an update, a GPU whose compiler cannot build our program):
 *   unset or empty  the platform lists no device (mesa's on a machine without a GPU it drives)
 *   context         a GPU whose context cannot be made
 *   build           a GPU that opens but builds no program
 *   device-info     a GPU whose name query fails
 *   platform-info   the platform's name query fails
 *   device-list     the device count is 1 and the device list fails
 *   count           the device count query fails
 *   empty           the device count query answers success with no device
 *   transfer        a GPU whose buffer reads and writes fail
 *   long-texts      a GPU whose driver's vendor and extension texts run over 12000 characters
 * The GPU opens well enough for what a render asks before it builds its program (contexts, queues,
 * images, buffers and their copies, markers); it runs no kernel: every program build fails.
 * CELLUVIA_STUB_ICD_NO_IMAGES set and not empty makes it a GPU without image support, as OpenCL 3.0
 * allows: it says so, reports image limits of 0 and refuses to make images (CL_INVALID_OPERATION). */
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl_icd.h>

#include <stdlib.h>
#include <string.h>

/* Gives a function default visibility, so it stays in the shared library's exported symbols even
   where the build hides symbols by default; of the code here, only the three functions at the end
   that the loader looks up by name carry it. */
#define EXPORTED __attribute__((visibility("default")))

/* Renders on several threads share the objects: their counts are only read and written atomically. */
static void hold(cl_uint* references) { __atomic_add_fetch(references, 1, __ATOMIC_SEQ_CST); }
/* Returns true only for the call whose decrement reaches zero, so exactly one release frees an
   object; with a count of 2 the first release leaves 1 and returns 0, and the second leaves 0 and
   returns 1. */
static int let_go(cl_uint* references) { return __atomic_sub_fetch(references, 1, __ATOMIC_SEQ_CST) == 0; }
/* Stores 1 rather than adding, because each object comes from calloc with a count of 0 and belongs
   to its creator from the start. */
static void first_hold(cl_uint* references) { __atomic_store_n(references, 1, __ATOMIC_SEQ_CST); }

/* no_device comes first and is what the_fault returns when nothing in its table matches, so it is
   the behaviour with no setting. */
enum fault { no_device, context_fault, build_fault, device_info_fault, platform_info_fault, list_fault, count_fault,
             empty_fault, transfer_fault, long_texts_fault };

/* Reads the environment on every call instead of caching it, so whichever value is set when a
   query arrives decides its answer. */
static enum fault the_fault(void)
{
    /* Names are compared exactly with strcmp, so "Context" or "build " with a trailing space match
       nothing. */
    static const struct {
        const char* name;
        enum fault fault;
    } faults[] = {{"context", context_fault},   {"build", build_fault},
                  {"device-info", device_info_fault}, {"platform-info", platform_info_fault},
                  {"device-list", list_fault},   {"count", count_fault},
                  {"empty", empty_fault},        {"transfer", transfer_fault},
                  {"long-texts", long_texts_fault}};
    const char* chosen = getenv("CELLUVIA_STUB_ICD_FAULT");
    if (chosen != NULL)
        for (size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i)
            if (strcmp(chosen, faults[i].name) == 0) return faults[i].fault;
    /* A name that is not in the table also ends here, giving the same platform-without-devices
       behaviour as no setting at all. */
    return no_device;
}

/* Any non-empty value counts, so even "0" or "no" turns image support off. */
static int no_images(void)
{
    const char* chosen = getenv("CELLUVIA_STUB_ICD_NO_IMAGES");
    return chosen != NULL && *chosen != '\0';
}

/* A tentative definition with no initialiser, so the platform, device and every allocated object
   can point at the table before its initialiser near the end fills it in. */
static cl_icd_dispatch dispatch;

/* Every handle struct begins with the dispatch pointer because the loader reaches the driver's
   functions through the first pointer of any object it is handed; that field must stay first. */
struct _cl_platform_id {
    cl_icd_dispatch* dispatch;
};
struct _cl_device_id {
    cl_icd_dispatch* dispatch;
};
struct _cl_context {
    cl_icd_dispatch* dispatch;
    /* Set to 1 by first_hold on creation; changed only through hold and let_go. */
    cl_uint references;
};
struct _cl_command_queue {
    cl_icd_dispatch* dispatch;
    cl_uint references;
    /* The queue keeps a reference on this context, taken when the queue is made and given back
       when its own count reaches zero. */
    cl_context context;
};
struct _cl_mem {
    cl_icd_dispatch* dispatch;
    cl_uint references;
    cl_context context;
    /* Either CL_MEM_OBJECT_BUFFER or the image type from the descriptor; get_mem_object_info
       reports it back as it was stored. */
    cl_mem_object_type type;
    /* The byte length that every read, write, fill and copy is bounds-checked against. */
    size_t size;
    unsigned char* bytes; /* owned, or the host's with CL_MEM_USE_HOST_PTR */
    /* Nonzero when `bytes` was allocated here, so a release frees only memory this driver
       allocated and never the host pointer. */
    int owned;
    /* Called last set first, as the standard asks; a few are enough for the plug-in. */
    void(CL_CALLBACK* destructors[4])(cl_mem, void*);
    /* Parallel to `destructors`: slot i holds the user data passed to callback i. */
    void* destructor_data[4];
    /* Ranges from 0 to 4; set_destructor refuses registrations once all four slots are taken. */
    int destructor_count;
};
struct _cl_program {
    cl_icd_dispatch* dispatch;
    cl_uint references;
    cl_context context;
};
struct _cl_event {
    cl_icd_dispatch* dispatch;
    /* An event carries nothing but its count, because done hands it out only after the work has
       already been done. */
    cl_uint references;
};

/* The platform and the GPU are single static objects that are never counted or freed; every
   function recognises them by their address. */
static struct _cl_platform_id platform = {&dispatch};
static struct _cl_device_id gpu = {&dispatch};

/* Served as the build log for any program, to go with the build error that build_program always
   returns. */
static const char build_log[] = "stub driver: this device builds no program";

/* Follows the OpenCL query convention: with a null `value` only the size is reported, and a buffer
   smaller than `n` gives CL_INVALID_VALUE without touching `size_ret`. A caller can ask for the
   size first and then pass a buffer of that size. */
static cl_int give(const void* data, size_t n, size_t size, void* value, size_t* size_ret)
{
    if (value != NULL) {
        if (size < n) return CL_INVALID_VALUE;
        memcpy(value, data, n);
    }
    if (size_ret != NULL) *size_ret = n;
    return CL_SUCCESS;
}

/* The size includes the terminating NUL, so "1.0" is given as 4 bytes. */
static cl_int give_text(const char* text, size_t size, void* value, size_t* size_ret)
{
    return give(text, strlen(text) + 1, size, value, size_ret);
}

/* Repeats its argument 10 x 10 x 10 = 1000 times as adjacent string literals, which the compiler
   joins into one. */
#define STUB_THOUSAND(s) STUB_TEN(STUB_TEN(STUB_TEN(s)))
#define STUB_TEN(s) s s s s s s s s s s
/* 13 characters of " and partners" repeated 1000 times after the 14 of the prefix make 13014
   characters; the extension text below comes to 18010. */
static const char long_vendor[] = "Celluvia tests" STUB_THOUSAND(" and partners");
/* The loader takes a platform only where its extensions name cl_khr_icd. */
static const char long_extensions[] = "cl_khr_icd" STUB_THOUSAND(" cl_stub_extension");

/* The text a driver with long texts gives in place of `text`. */
static const char* long_or(const char* long_text, const char* text)
{
    /* Applied to vendor and extension queries, so only the long-texts setting changes those
       answers. */
    return the_fault() == long_texts_fault ? long_text : text;
}

/* Reports exactly one platform. It refuses a call that asks for nothing, or that passes an array
   with zero entries, and otherwise writes only platforms[0]. */
static cl_int CL_API_CALL get_platform_ids(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms)
{
    if ((platforms == NULL && num_platforms == NULL) || (platforms != NULL && num_entries == 0))
        return CL_INVALID_VALUE;
    if (platforms != NULL) platforms[0] = &platform;
    if (num_platforms != NULL) *num_platforms = 1;
    return CL_SUCCESS;
}

static cl_int CL_API_CALL get_platform_info(cl_platform_id id, cl_platform_info what, size_t size, void* value,
                                            size_t* size_ret)
{
    /* True for every setting except no_device, including count and empty, so the version and
       suffix texts tell a platform that lists nothing apart from one that fails in other ways. */
    const int devices = the_fault() != no_device;
    const char* text = NULL;
    /* The handle has to be the static platform; any other pointer is answered with
       CL_INVALID_PLATFORM. */
    if (id != &platform) return CL_INVALID_PLATFORM;
    switch (what) {
    case CL_PLATFORM_PROFILE: text = "FULL_PROFILE"; break;
    case CL_PLATFORM_VERSION: text = devices ? "OpenCL 1.2 stub" : "OpenCL 1.2 no devices"; break;
    case CL_PLATFORM_NAME:
        /* Only the name query fails under this setting; profile, version, vendor, extensions and
           suffix still answer. */
        if (the_fault() == platform_info_fault) return CL_OUT_OF_HOST_MEMORY;
        text = devices ? "Stub platform" : "Platform without devices";
        break;
    case CL_PLATFORM_VENDOR: text = long_or(long_vendor, "Celluvia tests"); break;
    case CL_PLATFORM_EXTENSIONS: text = long_or(long_extensions, "cl_khr_icd"); break;
    case CL_PLATFORM_ICD_SUFFIX_KHR: text = devices ? "STUB" : "NODEV"; break;
    /* A query the stub does not know is refused rather than answered with an empty text. */
    default: return CL_INVALID_VALUE;
    }
    return give_text(text, size, value, size_ret);
}

/* Checks the handle and arguments first, then the faults in a fixed order. Under device-list the
   count-only call (devices null) succeeds with 1 and only the call that asks for the list fails. */
static cl_int CL_API_CALL get_device_ids(cl_platform_id id, cl_device_type type, cl_uint num_entries,
                                         cl_device_id* devices, cl_uint* num_devices)
{
    const enum fault fault = the_fault();
    if (id != &platform) return CL_INVALID_PLATFORM;
    if ((devices == NULL && num_devices == NULL) || (devices != NULL && num_entries == 0)) return CL_INVALID_VALUE;
    if (fault == count_fault) return CL_OUT_OF_HOST_MEMORY;
    /* Succeeds with a count of 0, unlike the no-device case below, which reports
       CL_DEVICE_NOT_FOUND. */
    if (fault == empty_fault) {
        if (num_devices != NULL) *num_devices = 0;
        return CL_SUCCESS;
    }
    /* A request without the GPU bit finds nothing. CL_DEVICE_TYPE_ALL includes that bit and finds
       the GPU; CL_DEVICE_TYPE_DEFAULT and CL_DEVICE_TYPE_CPU do not. */
    if (fault == no_device || (type & CL_DEVICE_TYPE_GPU) == 0) {
        if (num_devices != NULL) *num_devices = 0;
        return CL_DEVICE_NOT_FOUND;
    }
    if (devices != NULL) {
        /* Checked only when an array is passed, which gives the device-list setting its
           count-succeeds, list-fails behaviour. */
        if (fault == list_fault) return CL_OUT_OF_HOST_MEMORY;
        devices[0] = &gpu;
    }
    if (num_devices != NULL) *num_devices = 1;
    return CL_SUCCESS;
}

static cl_int CL_API_CALL get_device_info(cl_device_id device, cl_device_info what, size_t size, void* value,
                                          size_t* size_ret)
{
    /* Only the static GPU is a valid device for queries. */
    if (device != &gpu) return CL_INVALID_DEVICE;
    switch (what) {
    case CL_DEVICE_TYPE: {
        const cl_device_type type = CL_DEVICE_TYPE_GPU;
        return give(&type, sizeof type, size, value, size_ret);
    }
    case CL_DEVICE_NAME:
        /* Only the name query fails under this setting; every other device query still answers. */
        if (the_fault() == device_info_fault) return CL_OUT_OF_RESOURCES;
        return give_text("Stub GPU", size, value, size_ret);
    case CL_DEVICE_VENDOR: return give_text(long_or(long_vendor, "Celluvia tests"), size, value, size_ret);
    case CL_DEVICE_VERSION: return give_text("OpenCL 1.2 stub", size, value, size_ret);
    case CL_DRIVER_VERSION: return give_text("1.0", size, value, size_ret);
    case CL_DEVICE_OPENCL_C_VERSION: return give_text("OpenCL C 1.2", size, value, size_ret);
    /* Normally the empty text, so the device names no extensions; under long-texts it gives the
       long list. */
    case CL_DEVICE_EXTENSIONS: return give_text(long_or(long_extensions, ""), size, value, size_ret);
    case CL_DEVICE_PROFILE: return give_text("FULL_PROFILE", size, value, size_ret);
    case CL_DEVICE_PLATFORM: {
        const cl_platform_id p = &platform;
        return give(&p, sizeof p, size, value, size_ret);
    }
    case CL_DEVICE_GLOBAL_MEM_SIZE:
    case CL_DEVICE_MAX_MEM_ALLOC_SIZE:
    case CL_DEVICE_GLOBAL_MEM_CACHE_SIZE:
    case CL_DEVICE_LOCAL_MEM_SIZE: {
        /* Global memory is 1 << 30 bytes (1 GiB); the allocation limit, cache and local memory are
           each 1 << 16 bytes (64 KiB). */
        const cl_ulong bytes = what == CL_DEVICE_GLOBAL_MEM_SIZE ? (cl_ulong)1 << 30 : (cl_ulong)1 << 16;
        return give(&bytes, sizeof bytes, size, value, size_ret);
    }
    case CL_DEVICE_MAX_COMPUTE_UNITS:
    case CL_DEVICE_MAX_CLOCK_FREQUENCY:
    case CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT:
    case CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE:
    case CL_DEVICE_MEM_BASE_ADDR_ALIGN:
    case CL_DEVICE_ADDRESS_BITS: {
        /* Address bits are 64 and base-address alignment is 1024; compute units, clock, vector
           width and cache line all report 64. */
        const cl_uint number = what == CL_DEVICE_ADDRESS_BITS ? 64 : what == CL_DEVICE_MEM_BASE_ADDR_ALIGN ? 1024 : 64;
        return give(&number, sizeof number, size, value, size_ret);
    }
    case CL_DEVICE_AVAILABLE:
    case CL_DEVICE_COMPILER_AVAILABLE:
    case CL_DEVICE_IMAGE_SUPPORT: {
        /* Availability and the compiler always report true; image support reports false only when
           CELLUVIA_STUB_ICD_NO_IMAGES is set. */
        const cl_bool yes = what == CL_DEVICE_IMAGE_SUPPORT && no_images() ? CL_FALSE : CL_TRUE;
        return give(&yes, sizeof yes, size, value, size_ret);
    }
    case CL_DEVICE_MAX_WORK_GROUP_SIZE:
    case CL_DEVICE_IMAGE2D_MAX_WIDTH:
    case CL_DEVICE_IMAGE2D_MAX_HEIGHT:
    case CL_DEVICE_IMAGE3D_MAX_WIDTH:
    case CL_DEVICE_IMAGE3D_MAX_HEIGHT:
    case CL_DEVICE_IMAGE3D_MAX_DEPTH: {
        /* The work-group limit is 256; every image dimension limit is 8192, or 0 when images are
           turned off. */
        const size_t number = what == CL_DEVICE_MAX_WORK_GROUP_SIZE ? 256 : no_images() ? 0 : 8192;
        return give(&number, sizeof number, size, value, size_ret);
    }
    /* Any device query not listed is refused with CL_INVALID_VALUE. */
    default: return CL_INVALID_VALUE;
    }
}

/* Makes a context only for exactly one device, the static GPU. Properties and the notify callback
   are accepted but never used. */
static cl_context CL_API_CALL create_context(const cl_context_properties* properties, cl_uint num_devices,
                                             const cl_device_id* devices,
                                             void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*),
                                             void* user_data, cl_int* errcode_ret)
{
    (void)properties;
    (void)notify;
    (void)user_data;
    cl_int result = CL_SUCCESS;
    struct _cl_context* context = NULL;
    /* Checked in order: the device list, then the context fault, then allocation. `context` stays
       null on every failure path. */
    if (num_devices != 1 || devices == NULL || devices[0] != &gpu)
        result = CL_INVALID_DEVICE;
    else if (the_fault() == context_fault)
        result = CL_DEVICE_NOT_AVAILABLE;
    else if ((context = calloc(1, sizeof *context)) == NULL)
        result = CL_OUT_OF_HOST_MEMORY;
    if (context != NULL) {
        context->dispatch = &dispatch;
        /* The caller owns this first reference, released through release_context. */
        first_hold(&context->references);
    }
    if (errcode_ret != NULL) *errcode_ret = result;
    /* NULL on failure, with the reason in errcode_ret when one is given. */
    return context;
}

static cl_int CL_API_CALL retain_context(cl_context context)
{
    if (context == NULL) return CL_INVALID_CONTEXT;
    hold(&context->references);
    return CL_SUCCESS;
}

/* Frees the context when the last reference goes, whether it is the caller's or one held by a
   queue, buffer or program. */
static cl_int CL_API_CALL release_context(cl_context context)
{
    if (context == NULL) return CL_INVALID_CONTEXT;
    if (let_go(&context->references)) free(context);
    return CL_SUCCESS;
}

static cl_int CL_API_CALL get_context_info(cl_context context, cl_context_info what, size_t size, void* value,
                                           size_t* size_ret)
{
    if (context == NULL) return CL_INVALID_CONTEXT;
    switch (what) {
    case CL_CONTEXT_REFERENCE_COUNT: {
        /* Read atomically, since other threads may be holding or releasing the context at the same
           time. */
        const cl_uint count = __atomic_load_n(&context->references, __ATOMIC_SEQ_CST);
        return give(&count, sizeof count, size, value, size_ret);
    }
    case CL_CONTEXT_NUM_DEVICES: {
        const cl_uint one = 1;
        return give(&one, sizeof one, size, value, size_ret);
    }
    case CL_CONTEXT_DEVICES: {
        const cl_device_id d = &gpu;
        /* Always the single static GPU, which matches the one-device check in create_context. */
        return give(&d, sizeof d, size, value, size_ret);
    }
    default: return CL_INVALID_VALUE;
    }
}

/* Queue properties are ignored, so every queue behaves as in-order with no profiling. */
static cl_command_queue CL_API_CALL create_command_queue(cl_context context, cl_device_id device,
                                                         cl_command_queue_properties properties, cl_int* errcode_ret)
{
    (void)properties;
    cl_int result = CL_SUCCESS;
    struct _cl_command_queue* queue = NULL;
    if (context == NULL)
        result = CL_INVALID_CONTEXT;
    else if (device != &gpu)
        result = CL_INVALID_DEVICE;
    else if ((queue = calloc(1, sizeof *queue)) == NULL)
        result = CL_OUT_OF_HOST_MEMORY;
    if (queue != NULL) {
        queue->dispatch = &dispatch;
        first_hold(&queue->references);
        queue->context = context;
        /* Keeps the context alive for as long as the queue exists; release_command_queue gives
           this reference back. */
        hold(&context->references);
    }
    if (errcode_ret != NULL) *errcode_ret = result;
    return queue;
}

static cl_command_queue CL_API_CALL create_command_queue_with_properties(cl_context context, cl_device_id device,
                                                                         const cl_queue_properties* properties,
                                                                         cl_int* errcode_ret)
{
    (void)properties;
    /* The properties list is dropped and the plain creation path is used with no properties. */
    return create_command_queue(context, device, 0, errcode_ret);
}

static cl_int CL_API_CALL retain_command_queue(cl_command_queue queue)
{
    if (queue == NULL) return CL_INVALID_COMMAND_QUEUE;
    hold(&queue->references);
    return CL_SUCCESS;
}

static cl_int CL_API_CALL release_command_queue(cl_command_queue queue)
{
    if (queue == NULL) return CL_INVALID_COMMAND_QUEUE;
    if (let_go(&queue->references)) {
        /* The queue's hold on its context is released before the queue itself is freed, so a
           context whose only remaining owner was this queue is freed here too. */
        release_context(queue->context);
        free(queue);
    }
    return CL_SUCCESS;
}

static cl_int CL_API_CALL get_command_queue_info(cl_command_queue queue, cl_command_queue_info what, size_t size,
                                                 void* value, size_t* size_ret)
{
    if (queue == NULL) return CL_INVALID_COMMAND_QUEUE;
    switch (what) {
    /* Hands out the stored context pointer without taking a new reference on it. */
    case CL_QUEUE_CONTEXT: return give(&queue->context, sizeof queue->context, size, value, size_ret);
    case CL_QUEUE_DEVICE: {
        const cl_device_id d = &gpu;
        return give(&d, sizeof d, size, value, size_ret);
    }
    case CL_QUEUE_REFERENCE_COUNT: {
        const cl_uint count = __atomic_load_n(&queue->references, __ATOMIC_SEQ_CST);
        return give(&count, sizeof count, size, value, size_ret);
    }
    case CL_QUEUE_PROPERTIES: {
        const cl_command_queue_properties none = 0;
        /* Reports no properties, matching the properties that creation ignores. */
        return give(&none, sizeof none, size, value, size_ret);
    }
    default: return CL_INVALID_VALUE;
    }
}

/* Shared by buffers and images. On success the object holds one reference of its own and one on
   its context; on failure it returns NULL with the reason in errcode_ret. */
static cl_mem make_memory(cl_context context, cl_mem_flags flags, cl_mem_object_type type, size_t bytes,
                          void* host_ptr, cl_int* errcode_ret)
{
    cl_int result = CL_SUCCESS;
    struct _cl_mem* memory = NULL;
    /* A zero size is refused, which also covers an image whose width is 0. */
    if (context == NULL)
        result = CL_INVALID_CONTEXT;
    else if (bytes == 0)
        result = CL_INVALID_BUFFER_SIZE;
    else if ((memory = calloc(1, sizeof *memory)) == NULL)
        result = CL_OUT_OF_HOST_MEMORY;
    if (memory != NULL) {
        memory->dispatch = &dispatch;
        first_hold(&memory->references);
        memory->context = context;
        memory->type = type;
        memory->size = bytes;
        /* With CL_MEM_USE_HOST_PTR and a pointer, the object reads and writes the caller's memory
           directly and does not own it. Without a pointer the flag falls through to an allocated,
           owned copy. */
        if ((flags & CL_MEM_USE_HOST_PTR) && host_ptr != NULL) {
            memory->bytes = host_ptr;
        } else {
            /* calloc zeroes the store, so a buffer made without CL_MEM_COPY_HOST_PTR reads back as
               zeros. */
            memory->bytes = calloc(1, bytes);
            memory->owned = 1;
            /* The context has not been held yet at this point, so freeing the struct is all the
               cleanup this failure needs. */
            if (memory->bytes == NULL) {
                free(memory);
                memory = NULL;
                result = CL_MEM_OBJECT_ALLOCATION_FAILURE;
            } else if ((flags & CL_MEM_COPY_HOST_PTR) && host_ptr != NULL) {
                memcpy(memory->bytes, host_ptr, bytes);
            }
        }
        /* The context is held only for an object that survives allocation, keeping holds and
           releases paired. */
        if (memory != NULL) hold(&context->references);
    }
    if (errcode_ret != NULL) *errcode_ret = result;
    return memory;
}

static cl_mem CL_API_CALL create_buffer(cl_context context, cl_mem_flags flags, size_t size, void* host_ptr,
                                        cl_int* errcode_ret)
{
    return make_memory(context, flags, CL_MEM_OBJECT_BUFFER, size, host_ptr, errcode_ret);
}

/* Texel size is channels times bytes per channel. Orders other than R, A and RG count as 4
   channels, and data types other than the 8- and 16-bit ones listed count as 4 bytes; CL_RG with
   CL_HALF_FLOAT gives 2 x 2 = 4 bytes. */
static size_t texel_bytes(const cl_image_format* format)
{
    size_t channels = 4, bytes = 4;
    switch (format->image_channel_order) {
    case CL_R:
    case CL_A: channels = 1; break;
    case CL_RG: channels = 2; break;
    default: break;
    }
    switch (format->image_channel_data_type) {
    case CL_UNSIGNED_INT8:
    case CL_UNORM_INT8: bytes = 1; break;
    case CL_HALF_FLOAT:
    case CL_UNSIGNED_INT16: bytes = 2; break;
    default: break;
    }
    return channels * bytes;
}

static cl_mem CL_API_CALL create_image(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                       const cl_image_desc* desc, void* host_ptr, cl_int* errcode_ret)
{
    /* The no-images check comes first, so with images turned off the error is CL_INVALID_OPERATION
       even when the format or descriptor is null. */
    if (no_images() || format == NULL || desc == NULL) {
        if (errcode_ret != NULL) *errcode_ret = no_images() ? CL_INVALID_OPERATION : CL_INVALID_IMAGE_DESCRIPTOR;
        return NULL;
    }
    /* A depth or height of 0 counts as 1, so 1D and 2D images get sizes that are not zero. */
    const size_t depth = desc->image_depth > 0 ? desc->image_depth : 1;
    const size_t height = desc->image_height > 0 ? desc->image_height : 1;
    /* The size ignores row and slice pitch: rows are packed. A 640 x 480 CL_RGBA CL_FLOAT image
       takes 640 x 480 x 1 x 16 = 4915200 bytes. */
    return make_memory(context, flags, desc->image_type, desc->image_width * height * depth * texel_bytes(format),
                       host_ptr, errcode_ret);
}

static cl_int CL_API_CALL retain_mem_object(cl_mem memory)
{
    if (memory == NULL) return CL_INVALID_MEM_OBJECT;
    hold(&memory->references);
    return CL_SUCCESS;
}

static cl_int CL_API_CALL release_mem_object(cl_mem memory)
{
    if (memory == NULL) return CL_INVALID_MEM_OBJECT;
    /* Only the release that takes the count to zero tears the object down. */
    if (let_go(&memory->references)) {
        /* Runs the callbacks from the last registered down to the first, while the object and its
           bytes still exist. */
        for (int i = memory->destructor_count - 1; i >= 0; --i)
            memory->destructors[i](memory, memory->destructor_data[i]);
        if (memory->owned) free(memory->bytes);
        /* The context goes last, after the callbacks and the store, since the object held it. */
        release_context(memory->context);
        free(memory);
    }
    return CL_SUCCESS;
}

static cl_int CL_API_CALL set_destructor(cl_mem memory, void(CL_CALLBACK* notify)(cl_mem, void*), void* user_data)
{
    if (memory == NULL) return CL_INVALID_MEM_OBJECT;
    if (notify == NULL) return CL_INVALID_VALUE;
    /* A fifth registration fails with CL_OUT_OF_HOST_MEMORY and leaves the four earlier callbacks
       in place. */
    if (memory->destructor_count == 4) return CL_OUT_OF_HOST_MEMORY;
    memory->destructors[memory->destructor_count] = notify;
    memory->destructor_data[memory->destructor_count] = user_data;
    ++memory->destructor_count;
    return CL_SUCCESS;
}

static cl_int CL_API_CALL get_mem_object_info(cl_mem memory, cl_mem_info what, size_t size, void* value,
                                              size_t* size_ret)
{
    if (memory == NULL) return CL_INVALID_MEM_OBJECT;
    switch (what) {
    /* Type, size and context are given exactly as make_memory stored them. */
    case CL_MEM_TYPE: return give(&memory->type, sizeof memory->type, size, value, size_ret);
    case CL_MEM_SIZE: return give(&memory->size, sizeof memory->size, size, value, size_ret);
    case CL_MEM_CONTEXT: return give(&memory->context, sizeof memory->context, size, value, size_ret);
    case CL_MEM_REFERENCE_COUNT: {
        const cl_uint count = __atomic_load_n(&memory->references, __ATOMIC_SEQ_CST);
        return give(&count, sizeof count, size, value, size_ret);
    }
    default: return CL_INVALID_VALUE;
    }
}

/* Work is done when it is queued: a finished event, when one is asked for. */
static cl_int done(cl_event* event)
{
    /* Every command finishes before it returns, so the event is born complete; the caller owns its
       one reference and gives it back through release_event. */
    if (event != NULL) {
        struct _cl_event* made = calloc(1, sizeof *made);
        if (made == NULL) return CL_OUT_OF_HOST_MEMORY;
        made->dispatch = &dispatch;
        first_hold(&made->references);
        *event = made;
    }
    return CL_SUCCESS;
}

/* Images are kept as packed rows, so every copy here is of whole objects from their start. */
static cl_int copy(cl_mem from, size_t from_offset, cl_mem to, size_t to_offset, size_t bytes, cl_event* event)
{
    /* Shared by buffer and image copies; both sides are bounds-checked against their own sizes
       before any byte moves. */
    if (from == NULL || to == NULL) return CL_INVALID_MEM_OBJECT;
    /* For a 16-byte object, offset 8 with 8 bytes ends exactly at 16 and passes, while 9 bytes
       would end at 17 and is refused. */
    if (from_offset + bytes > from->size || to_offset + bytes > to->size) return CL_INVALID_VALUE;
    /* memmove rather than memcpy, so overlapping ranges within one object still copy correctly. */
    memmove(to->bytes + to_offset, from->bytes + from_offset, bytes);
    return done(event);
}

static cl_int CL_API_CALL enqueue_read_buffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset,
                                              size_t bytes, void* ptr, cl_uint num_events, const cl_event* wait_list,
                                              cl_event* event)
{
    (void)queue, (void)blocking, (void)num_events, (void)wait_list;
    if (buffer == NULL) return CL_INVALID_MEM_OBJECT;
    if (offset + bytes > buffer->size) return CL_INVALID_VALUE;
    /* Checked after the argument checks, so a null buffer or an out-of-range offset still reports
       its own error under the transfer setting. */
    if (the_fault() == transfer_fault) return CL_OUT_OF_RESOURCES;
    memcpy(ptr, buffer->bytes + offset, bytes);
    return done(event);
}

static cl_int CL_API_CALL enqueue_write_buffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset,
                                               size_t bytes, const void* ptr, cl_uint num_events,
                                               const cl_event* wait_list, cl_event* event)
{
    (void)queue, (void)blocking, (void)num_events, (void)wait_list;
    if (buffer == NULL) return CL_INVALID_MEM_OBJECT;
    if (offset + bytes > buffer->size) return CL_INVALID_VALUE;
    /* Writes share the read's checks and transfer setting, so under that setting neither direction
       moves any data. */
    if (the_fault() == transfer_fault) return CL_OUT_OF_RESOURCES;
    memcpy(buffer->bytes + offset, ptr, bytes);
    return done(event);
}

static cl_int CL_API_CALL enqueue_fill_buffer(cl_command_queue queue, cl_mem buffer, const void* pattern,
                                              size_t pattern_size, size_t offset, size_t bytes, cl_uint num_events,
                                              const cl_event* wait_list, cl_event* event)
{
    (void)queue, (void)num_events, (void)wait_list;
    if (buffer == NULL) return CL_INVALID_MEM_OBJECT;
    /* A zero pattern size is refused before the loop, which would otherwise never advance. */
    if (pattern_size == 0 || offset + bytes > buffer->size) return CL_INVALID_VALUE;
    /* Copies the pattern at each multiple of pattern_size that fits within `bytes`; with a 4-byte
       pattern and 16 bytes it writes at 0, 4, 8 and 12. */
    for (size_t at = 0; at + pattern_size <= bytes; at += pattern_size)
        memcpy(buffer->bytes + offset + at, pattern, pattern_size);
    return done(event);
}

static cl_int CL_API_CALL enqueue_copy_buffer(cl_command_queue queue, cl_mem from, cl_mem to, size_t from_offset,
                                              size_t to_offset, size_t bytes, cl_uint num_events,
                                              const cl_event* wait_list, cl_event* event)
{
    (void)queue, (void)num_events, (void)wait_list;
    /* The queue and wait list play no part; the copy happens at once through copy. */
    return copy(from, from_offset, to, to_offset, bytes, event);
}

static cl_int CL_API_CALL enqueue_read_image(cl_command_queue queue, cl_mem image, cl_bool blocking,
                                             const size_t* origin, const size_t* region, size_t row_pitch,
                                             size_t slice_pitch, void* ptr, cl_uint num_events,
                                             const cl_event* wait_list, cl_event* event)
{
    (void)queue, (void)blocking, (void)origin, (void)region, (void)row_pitch, (void)slice_pitch;
    (void)num_events, (void)wait_list;
    if (image == NULL) return CL_INVALID_MEM_OBJECT;
    /* Copies the whole image from its first byte, whatever origin, region and pitches say, so
       `ptr` has to hold image->size bytes. */
    memcpy(ptr, image->bytes, image->size);
    return done(event);
}

static cl_int CL_API_CALL enqueue_copy_buffer_to_image(cl_command_queue queue, cl_mem buffer, cl_mem image,
                                                       size_t offset, const size_t* origin, const size_t* region,
                                                       cl_uint num_events, const cl_event* wait_list, cl_event* event)
{
    (void)queue, (void)origin, (void)region, (void)num_events, (void)wait_list;
    /* Moves the image's full size from the buffer starting at `offset`, so the buffer must hold
       offset plus the image size. A null image passes size 0, and copy then answers
       CL_INVALID_MEM_OBJECT. */
    return copy(buffer, offset, image, 0, image != NULL ? image->size : 0, event);
}

static cl_int CL_API_CALL enqueue_copy_image_to_buffer(cl_command_queue queue, cl_mem image, cl_mem buffer,
                                                       const size_t* origin, const size_t* region, size_t offset,
                                                       cl_uint num_events, const cl_event* wait_list, cl_event* event)
{
    (void)queue, (void)origin, (void)region, (void)num_events, (void)wait_list;
    /* The mirror of the copy above: the whole image goes into the buffer at `offset`, with the
       same bounds check. */
    return copy(image, 0, buffer, offset, image != NULL ? image->size : 0, event);
}

static cl_int CL_API_CALL enqueue_marker(cl_command_queue queue, cl_uint num_events, const cl_event* wait_list,
                                         cl_event* event)
{
    (void)num_events, (void)wait_list;
    /* Only the queue is checked; the events waited on are already complete, since no command is
       ever left pending. */
    if (queue == NULL) return CL_INVALID_COMMAND_QUEUE;
    return done(event);
}

static cl_int CL_API_CALL enqueue_migrate(cl_command_queue queue, cl_uint num_objects, const cl_mem* objects,
                                          cl_mem_migration_flags flags, cl_uint num_events, const cl_event* wait_list,
                                          cl_event* event)
{
    (void)num_objects, (void)objects, (void)flags;
    /* Migration moves nothing and acts as a marker, giving back a finished event when one is asked
       for. */
    return enqueue_marker(queue, num_events, wait_list, event);
}

static cl_int CL_API_CALL finish(cl_command_queue queue)
{
    /* Used for both flush and finish: nothing is ever queued, so both return at once for any queue
       handle that is not null. */
    return queue == NULL ? CL_INVALID_COMMAND_QUEUE : CL_SUCCESS;
}

static cl_int CL_API_CALL wait_for_events(cl_uint num_events, const cl_event* events)
{
    /* Every event is already complete, so waiting only checks the arguments. */
    return num_events == 0 || events == NULL ? CL_INVALID_VALUE : CL_SUCCESS;
}

static cl_int CL_API_CALL get_event_info(cl_event event, cl_event_info what, size_t size, void* value,
                                         size_t* size_ret)
{
    if (event == NULL) return CL_INVALID_EVENT;
    /* Only the execution status can be queried, and it is always CL_COMPLETE. */
    if (what != CL_EVENT_COMMAND_EXECUTION_STATUS) return CL_INVALID_VALUE;
    const cl_int complete = CL_COMPLETE;
    return give(&complete, sizeof complete, size, value, size_ret);
}

static cl_int CL_API_CALL retain_event(cl_event event)
{
    if (event == NULL) return CL_INVALID_EVENT;
    hold(&event->references);
    return CL_SUCCESS;
}

static cl_int CL_API_CALL release_event(cl_event event)
{
    if (event == NULL) return CL_INVALID_EVENT;
    /* The event is freed when its last reference goes, as the other objects are. */
    if (let_go(&event->references)) free(event);
    return CL_SUCCESS;
}

/* The source is never read: only the context and a count above 0 are checked. The program holds a
   reference on its context. */
static cl_program CL_API_CALL create_program_with_source(cl_context context, cl_uint count, const char** strings,
                                                         const size_t* lengths, cl_int* errcode_ret)
{
    (void)strings, (void)lengths;
    cl_int result = CL_SUCCESS;
    struct _cl_program* program = NULL;
    if (context == NULL)
        result = CL_INVALID_CONTEXT;
    else if (count == 0)
        result = CL_INVALID_VALUE;
    else if ((program = calloc(1, sizeof *program)) == NULL)
        result = CL_OUT_OF_HOST_MEMORY;
    if (program != NULL) {
        program->dispatch = &dispatch;
        first_hold(&program->references);
        program->context = context;
        hold(&context->references);
    }
    if (errcode_ret != NULL) *errcode_ret = result;
    return program;
}

static cl_int CL_API_CALL retain_program(cl_program program)
{
    if (program == NULL) return CL_INVALID_PROGRAM;
    hold(&program->references);
    return CL_SUCCESS;
}

static cl_int CL_API_CALL release_program(cl_program program)
{
    if (program == NULL) return CL_INVALID_PROGRAM;
    /* The program's hold on its context is given back before the program is freed. */
    if (let_go(&program->references)) {
        release_context(program->context);
        free(program);
    }
    return CL_SUCCESS;
}

static cl_int CL_API_CALL build_program(cl_program program, cl_uint num_devices, const cl_device_id* devices,
                                        const char* options, void(CL_CALLBACK* notify)(cl_program, void*),
                                        void* user_data)
{
    (void)num_devices, (void)devices, (void)options, (void)notify, (void)user_data;
    /* Every build fails with CL_BUILD_PROGRAM_FAILURE, whatever devices or options are passed. */
    return program == NULL ? CL_INVALID_PROGRAM : CL_BUILD_PROGRAM_FAILURE;
}

static cl_int CL_API_CALL get_program_build_info(cl_program program, cl_device_id device, cl_program_build_info what,
                                                 size_t size, void* value, size_t* size_ret)
{
    if (program == NULL) return CL_INVALID_PROGRAM;
    /* Build information is given only for the static GPU. */
    if (device != &gpu) return CL_INVALID_DEVICE;
    switch (what) {
    case CL_PROGRAM_BUILD_LOG: return give_text(build_log, size, value, size_ret);
    case CL_PROGRAM_BUILD_STATUS: {
        /* Always CL_BUILD_ERROR, to match the failed build and the log above. */
        const cl_build_status status = CL_BUILD_ERROR;
        return give(&status, sizeof status, size, value, size_ret);
    }
    default: return CL_INVALID_VALUE;
    }
}

static cl_kernel CL_API_CALL create_kernel(cl_program program, const char* name, cl_int* errcode_ret)
{
    (void)name;
    /* No kernel is ever made: a null program gives CL_INVALID_PROGRAM, and any other program gives
       CL_INVALID_PROGRAM_EXECUTABLE, since no program ever builds. */
    if (errcode_ret != NULL) *errcode_ret = program == NULL ? CL_INVALID_PROGRAM : CL_INVALID_PROGRAM_EXECUTABLE;
    return NULL;
}

static void* CL_API_CALL extension_function(const char* name)
{
    /* clIcdGetPlatformIDsKHR is the only name resolved; every other name gives NULL. */
    if (strcmp(name, "clIcdGetPlatformIDsKHR") == 0) return (void*)&get_platform_ids;
    return NULL;
}

static void* CL_API_CALL extension_function_for_platform(cl_platform_id id, const char* name)
{
    (void)id;
    /* The platform argument is ignored, since there is only one platform. */
    return extension_function(name);
}

/* Fills the table declared earlier. Static storage leaves every entry not named here as a null
   pointer. */
static cl_icd_dispatch dispatch = {
    .clGetPlatformIDs = get_platform_ids,
    .clGetPlatformInfo = get_platform_info,
    .clGetDeviceIDs = get_device_ids,
    .clGetDeviceInfo = get_device_info,
    .clCreateContext = create_context,
    .clRetainContext = retain_context,
    .clReleaseContext = release_context,
    .clGetContextInfo = get_context_info,
    .clCreateCommandQueue = create_command_queue,
    .clCreateCommandQueueWithProperties = create_command_queue_with_properties,
    .clRetainCommandQueue = retain_command_queue,
    .clReleaseCommandQueue = release_command_queue,
    .clGetCommandQueueInfo = get_command_queue_info,
    .clCreateBuffer = create_buffer,
    .clCreateImage = create_image,
    .clRetainMemObject = retain_mem_object,
    .clReleaseMemObject = release_mem_object,
    .clSetMemObjectDestructorCallback = set_destructor,
    .clGetMemObjectInfo = get_mem_object_info,
    .clEnqueueReadBuffer = enqueue_read_buffer,
    .clEnqueueWriteBuffer = enqueue_write_buffer,
    .clEnqueueFillBuffer = enqueue_fill_buffer,
    .clEnqueueCopyBuffer = enqueue_copy_buffer,
    .clEnqueueReadImage = enqueue_read_image,
    .clEnqueueCopyBufferToImage = enqueue_copy_buffer_to_image,
    .clEnqueueCopyImageToBuffer = enqueue_copy_image_to_buffer,
    .clEnqueueMarkerWithWaitList = enqueue_marker,
    .clEnqueueMigrateMemObjects = enqueue_migrate,
    .clFlush = finish,
    .clFinish = finish,
    .clWaitForEvents = wait_for_events,
    .clGetEventInfo = get_event_info,
    .clRetainEvent = retain_event,
    .clReleaseEvent = release_event,
    .clCreateProgramWithSource = create_program_with_source,
    .clRetainProgram = retain_program,
    .clReleaseProgram = release_program,
    .clBuildProgram = build_program,
    .clGetProgramBuildInfo = get_program_build_info,
    .clCreateKernel = create_kernel,
    .clGetExtensionFunctionAddress = extension_function,
    .clGetExtensionFunctionAddressForPlatform = extension_function_for_platform,
};

/* The loader asks for these by name. */
EXPORTED void* CL_API_CALL clGetExtensionFunctionAddress(const char* name) { return extension_function(name); }

/* Exported by name for the loader; the same function is also returned through the extension
   lookup. */
EXPORTED cl_int CL_API_CALL clIcdGetPlatformIDsKHR(cl_uint num_entries, cl_platform_id* platforms,
                                                  cl_uint* num_platforms)
{
    return get_platform_ids(num_entries, platforms, num_platforms);
}

/* Exported under the standard name as well, so platform queries work without going through the
   dispatch table. */
EXPORTED cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id id, cl_platform_info what, size_t size, void* value,
                                             size_t* size_ret)
{
    return get_platform_info(id, what, size, value, size_ret);
}
