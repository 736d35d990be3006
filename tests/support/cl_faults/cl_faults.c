/* Preloaded into a test's process in front of the OpenCL driver loader, so that a driver fails as
 * one short of resources does, whichever driver is behind it.
 *
 * CELLUVIA_TEST_REFUSE="NAME:KEY=N,...;NAME:..." refuses calls of the named entry points. NAME is one
 * of clCreateContext, clCreateCommandQueue, clBuildProgram, clCreateKernel, clCreateBuffer,
 * clCreateImage, clEnqueueNDRangeKernel, clEnqueueReadBuffer, clEnqueueWriteBuffer,
 * clEnqueueReadImage, clEnqueueCopyBuffer, clEnqueueCopyBufferToImage, clEnqueueCopyImageToBuffer.
 * Each entry point numbers its calls from 1; a call is refused when
 *   its number is above `after` (default 0),
 *   fewer than `count` calls have been refused (default 0: no end; a burst is after=N,count=M),
 *   and, with `every` set, its number past `after` is a multiple of `every` (1 in `every`).
 * `error` is the code returned (default CL_OUT_OF_RESOURCES, -5). "NAME:off" refuses none of its calls.
 *
 * The same rules can be set from inside the process, counting anew for the entry points named, and
 * the counts read, through two functions found with dlsym(RTLD_DEFAULT, ...):
 *   int celluvia_test_faults_arm(const char* rules);          0, or -1 for rules not understood
 *   int celluvia_test_faults_count(const char* name, unsigned long* calls, unsigned long* refused);
 * CELLUVIA_TEST_FAULT_COUNTS=FILE writes "NAME CALLS REFUSED" lines there when the process ends.
 *
 * A small device, whatever device is behind it:
 *   CELLUVIA_TEST_MAX_ALLOCATION=BYTES  the device's largest allocation is reported as at most BYTES, and a
 *                                       buffer or image beyond it is refused with CL_INVALID_BUFFER_SIZE or
 *                                       CL_INVALID_IMAGE_SIZE, as a driver does
 *   CELLUVIA_TEST_DEVICE_MEMORY=BYTES   the device's memory is reported as at most BYTES, and a buffer or
 *                                       image that would bring the bytes of the live ones (made and not yet
 *                                       destroyed by the driver, which keeps a released one while queued work
 *                                       uses it) beyond it is refused with CL_MEM_OBJECT_ALLOCATION_FAILURE;
 *                                       a destroyed one is counted back before its destructor callbacks run
 *   CELLUVIA_TEST_DEVICE_POOL=FILE      the device's memory is shared by every process naming FILE (an existing
 *                                       file of at least 8 bytes, zeros before the first process starts):
 *                                       the bytes live in all of them count against CELLUVIA_TEST_DEVICE_MEMORY
 * CELLUVIA_TEST_FAULT_COUNTS also gets the line "device-memory PEAK LIVE": the most bytes live at once, and
 * at the end (of this process).
 *
 * Contexts the driver has destroyed (their last reference gone) are counted, where the driver can tell
 * (OpenCL 3.0 or later, through a destructor callback set on each context made):
 *   int celluvia_test_contexts_released(unsigned long* released, const char** why);
 * It gives 0, or -1 with `why` saying the first reason a context made could not be counted (its device's
 * version not read, a driver too old, the callback not set): a count that was not taken never reads as
 * a count. "clSetContextDestructorCallback" may be refused as the entry points above are: the stand-in
 * calls it for every context made.
 *
 * A driver's texts have any length (a CPU's version text names its instruction set):
 *   CELLUVIA_TEST_DEVICE_VERSION=TEXT  every device's CL_DEVICE_VERSION is reported as TEXT
 *
 * The older settings still hold:
 *   CELLUVIA_TEST_CONTEXTS_BEFORE_REFUSAL=N  clCreateContext makes N contexts, then refuses
 *   CELLUVIA_TEST_CONTEXT_REFUSALS=M         only M are refused, later ones are made again (a
 *                                            passing shortage); unset or 0, every later one is
 *   CELLUVIA_TEST_BUILDS_BEFORE_FAILURE=N    clBuildProgram builds N programs, then every later build
 *                                            fails; unset, none fails
 *   CELLUVIA_TEST_FAILED_BUILD_DELAY_MS=T    a clBuildProgram that fails returns T ms late, so that
 *                                            renders started together all meet the failure */
#define _GNU_SOURCE
#define CL_TARGET_OPENCL_VERSION 120
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#include <CL/cl.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

enum entry {
    e_context,
    e_queue,
    e_build,
    e_kernel,
    e_buffer,
    e_image,
    e_ndrange,
    e_read_buffer,
    e_write_buffer,
    e_read_image,
    e_copy_buffer,
    e_copy_buffer_to_image,
    e_copy_image_to_buffer,
    e_context_destructor,
    e_entries
};

static const char* const names[e_entries] = {
    "clCreateContext",        "clCreateCommandQueue",      "clBuildProgram",
    "clCreateKernel",         "clCreateBuffer",            "clCreateImage",
    "clEnqueueNDRangeKernel", "clEnqueueReadBuffer",       "clEnqueueWriteBuffer",
    "clEnqueueReadImage",     "clEnqueueCopyBuffer",       "clEnqueueCopyBufferToImage",
    "clEnqueueCopyImageToBuffer", "clSetContextDestructorCallback"};

struct rule {
    int armed;
    unsigned long after, count, every;
    cl_int error;
    unsigned long calls, refused;
};

static struct rule rules[e_entries];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t once = PTHREAD_ONCE_INIT;

static long setting(const char* name, long unset)
{
    const char* text = getenv(name);
    return text != NULL && *text != '\0' ? strtol(text, NULL, 10) : unset;
}

static int find(const char* name, size_t length)
{
    for (int i = 0; i < e_entries; ++i)
        if (strlen(names[i]) == length && strncmp(names[i], name, length) == 0) return i;
    return -1;
}

/* Parses one "NAME:KEY=N,..." entry into `out`; -1 when it is not understood. */
static int parse_entry(const char* text, size_t length, int* index, struct rule* out)
{
    const char* colon = memchr(text, ':', length);
    *index = find(text, colon != NULL ? (size_t)(colon - text) : length);
    if (*index < 0) return -1;
    memset(out, 0, sizeof *out);
    out->armed = 1;
    out->error = CL_OUT_OF_RESOURCES;
    if (colon == NULL) return 0;
    const char* p = colon + 1;
    const char* end = text + length;
    if ((size_t)(end - p) == 3 && strncmp(p, "off", 3) == 0) {
        out->armed = 0;
        return 0;
    }
    while (p < end) {
        const char* comma = memchr(p, ',', (size_t)(end - p));
        const char* stop = comma != NULL ? comma : end;
        const char* equals = memchr(p, '=', (size_t)(stop - p));
        if (equals == NULL) return -1;
        char* number_end = NULL;
        const long value = strtol(equals + 1, &number_end, 10);
        if (number_end != stop || number_end == equals + 1) return -1;
        const size_t key = (size_t)(equals - p);
        const int is_error = key == 5 && strncmp(p, "error", 5) == 0;
        /* Only the code may be negative (a negative count would wrap round to no end), and it is never
         * CL_SUCCESS, which would let the refused call through. */
        if (is_error ? value == CL_SUCCESS : value < 0) return -1;
        if (key == 5 && strncmp(p, "after", 5) == 0) out->after = (unsigned long)value;
        else if (key == 5 && strncmp(p, "count", 5) == 0) out->count = (unsigned long)value;
        else if (key == 5 && strncmp(p, "every", 5) == 0) out->every = (unsigned long)value;
        else if (is_error) out->error = (cl_int)value;
        else return -1;
        p = stop + (comma != NULL ? 1 : 0);
    }
    return 0;
}

/* Sets the rules of the entries named, counting their calls anew; caller holds the lock. */
static int arm_locked(const char* text)
{
    struct rule parsed[e_entries];
    int named[e_entries] = {0};
    const char* p = text;
    while (*p != '\0') {
        const char* semicolon = strchr(p, ';');
        const size_t length = semicolon != NULL ? (size_t)(semicolon - p) : strlen(p);
        if (length > 0) {
            int index = -1;
            struct rule entry;
            if (parse_entry(p, length, &index, &entry) != 0) return -1;
            parsed[index] = entry;
            named[index] = 1;
        }
        p += length + (semicolon != NULL ? 1 : 0);
    }
    for (int i = 0; i < e_entries; ++i)
        if (named[i]) rules[i] = parsed[i];
    return 0;
}

/* The bytes of live buffers and images, and the most at once; under the lock. */
static unsigned long live_bytes, peak_bytes;
static long max_allocation = -1, device_memory = -1;
/* The live bytes of every process sharing the device, in a mapped file; NULL: this process's alone. */
static unsigned long* pool;

static void map_pool(void)
{
    const char* file = getenv("CELLUVIA_TEST_DEVICE_POOL");
    if (file == NULL || *file == '\0') return;
    const int fd = open(file, O_RDWR | O_CLOEXEC);
    void* mapped = fd >= 0 ? mmap(NULL, sizeof *pool, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) close(fd);
    if (mapped == MAP_FAILED) {
        fprintf(stderr, "cl_faults: CELLUVIA_TEST_DEVICE_POOL cannot be mapped: %s\n", file);
        abort();
    }
    pool = mapped;
}

/* Takes `bytes` of the shared pool; 0 when the device's memory would be exceeded. */
static int pool_take(unsigned long bytes)
{
    unsigned long seen = __atomic_load_n(pool, __ATOMIC_ACQUIRE);
    do {
        if (seen + bytes > (unsigned long)device_memory) return 0;
    } while (!__atomic_compare_exchange_n(pool, &seen, seen + bytes, 1, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return 1;
}

static void pool_give(unsigned long bytes)
{
    if (pool != NULL) __atomic_sub_fetch(pool, bytes, __ATOMIC_ACQ_REL);
}

/* What the process still holds at its end is the device's again for the others. */
static void leave_pool(void)
{
    pthread_mutex_lock(&lock);
    pool_give(live_bytes);
    live_bytes = 0;
    pool = NULL;
    pthread_mutex_unlock(&lock);
}

static void write_memory(FILE* out)
{
    pthread_mutex_lock(&lock);
    fprintf(out, "device-memory %lu %lu\n", peak_bytes, live_bytes);
    pthread_mutex_unlock(&lock);
}

static void write_counts(void)
{
    const char* file = getenv("CELLUVIA_TEST_FAULT_COUNTS");
    if (file == NULL || *file == '\0') return;
    FILE* out = fopen(file, "w");
    if (out == NULL) return;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < e_entries; ++i) fprintf(out, "%s %lu %lu\n", names[i], rules[i].calls, rules[i].refused);
    pthread_mutex_unlock(&lock);
    write_memory(out);
    fclose(out);
}

static void start(void)
{
    max_allocation = setting("CELLUVIA_TEST_MAX_ALLOCATION", -1);
    device_memory = setting("CELLUVIA_TEST_DEVICE_MEMORY", -1);
    if (device_memory >= 0) map_pool();
    if (pool != NULL) atexit(leave_pool);
    const long before = setting("CELLUVIA_TEST_CONTEXTS_BEFORE_REFUSAL", -1);
    if (before >= 0) {
        rules[e_context].armed = 1;
        rules[e_context].after = (unsigned long)before;
        const long refusals = setting("CELLUVIA_TEST_CONTEXT_REFUSALS", 0);
        rules[e_context].count = refusals > 0 ? (unsigned long)refusals : 0;
        rules[e_context].error = CL_OUT_OF_RESOURCES;
    }
    const long builds = setting("CELLUVIA_TEST_BUILDS_BEFORE_FAILURE", -1);
    if (builds >= 0) {
        rules[e_build].armed = 1;
        rules[e_build].after = (unsigned long)builds;
        rules[e_build].error = CL_OUT_OF_RESOURCES;
    }
    const char* text = getenv("CELLUVIA_TEST_REFUSE");
    if (text != NULL && arm_locked(text) != 0) {
        fprintf(stderr, "cl_faults: CELLUVIA_TEST_REFUSE not understood: %s\n", text);
        abort();
    }
    atexit(write_counts);
}

/* CL_SUCCESS to go on to the driver, or the code to refuse this call with. */
static cl_int refusal(enum entry which)
{
    pthread_once(&once, start);
    pthread_mutex_lock(&lock);
    struct rule* r = &rules[which];
    const unsigned long call = ++r->calls;
    cl_int result = CL_SUCCESS;
    if (r->armed && call > r->after && (r->count == 0 || r->refused < r->count) &&
        (r->every == 0 || (call - r->after) % r->every == 0)) {
        ++r->refused;
        result = r->error;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

EXPORTED int celluvia_test_faults_arm(const char* text)
{
    pthread_once(&once, start);
    pthread_mutex_lock(&lock);
    const int result = arm_locked(text);
    pthread_mutex_unlock(&lock);
    return result;
}

EXPORTED int celluvia_test_faults_count(const char* name, unsigned long* calls, unsigned long* refused)
{
    pthread_once(&once, start);
    const int index = find(name, strlen(name));
    if (index < 0) return -1;
    pthread_mutex_lock(&lock);
    *calls = rules[index].calls;
    *refused = rules[index].refused;
    pthread_mutex_unlock(&lock);
    return 0;
}

#define NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

/* Entry points that return an object and report through errcode_ret. */
#define REFUSE_OBJECT(which, errcode_ret)                                                                        \
    do {                                                                                                          \
        const cl_int code = refusal(which);                                                                       \
        if (code != CL_SUCCESS) {                                                                                 \
            if ((errcode_ret) != NULL) *(errcode_ret) = code;                                                     \
            return NULL;                                                                                          \
        }                                                                                                         \
    } while (0)

/* Entry points that return their code. */
#define REFUSE_CODE(which)                                                                                        \
    do {                                                                                                          \
        const cl_int code = refusal(which);                                                                       \
        if (code != CL_SUCCESS) return code;                                                                      \
    } while (0)

/* CL_SUCCESS when `bytes` more may be made, counting them live; else the code a small device refuses
 * them with. */
static cl_int reserve(size_t bytes, cl_int too_large)
{
    pthread_once(&once, start);
    if (max_allocation >= 0 && bytes > (unsigned long)max_allocation) return too_large;
    pthread_mutex_lock(&lock);
    cl_int result = CL_SUCCESS;
    if (device_memory >= 0 && (pool != NULL ? !pool_take(bytes) : live_bytes + bytes > (unsigned long)device_memory))
        result = CL_MEM_OBJECT_ALLOCATION_FAILURE;
    else {
        live_bytes += bytes;
        if (live_bytes > peak_bytes) peak_bytes = live_bytes;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

/* The live buffers and images and their bytes; under the lock. */
struct held {
    cl_mem memory;
    size_t bytes;
    struct held* next;
};
static struct held* held_objects;

/* Counts an object's bytes back, once, under the lock. */
static void give_back(cl_mem memory)
{
    for (struct held** at = &held_objects; *at != NULL; at = &(*at)->next)
        if ((*at)->memory == memory) {
            struct held* found = *at;
            *at = found->next;
            live_bytes -= found->bytes;
            pool_give(found->bytes);
            free(found);
            return;
        }
}

static void CL_CALLBACK released(cl_mem memory, void* unused)
{
    (void)unused;
    pthread_mutex_lock(&lock);
    give_back(memory);
    pthread_mutex_unlock(&lock);
}

/* Counts a made object live until the driver destroys it; gives the reservation back when none was
 * made. The driver tells the callbacks set on an object last set first, the caller's before this one:
 * each callback counts the object back before the caller's is told, as the memory is the driver's
 * again by then. */
static cl_mem account(cl_mem memory, size_t bytes)
{
    typedef cl_int(CL_API_CALL * f)(cl_mem, void(CL_CALLBACK*)(cl_mem, void*), void*);
    struct held* entry = memory != NULL ? malloc(sizeof *entry) : NULL;
    pthread_mutex_lock(&lock);
    if (entry == NULL) {
        live_bytes -= bytes;
        pool_give(bytes);
    }
    else {
        entry->memory = memory;
        entry->bytes = bytes;
        entry->next = held_objects;
        held_objects = entry;
    }
    pthread_mutex_unlock(&lock);
    if (entry != NULL && NEXT(f, "clSetMemObjectDestructorCallback")(memory, released, NULL) != CL_SUCCESS)
        released(memory, NULL);
    return memory;
}

typedef void(CL_CALLBACK* destructor_t)(cl_mem, void*);

struct forwarded {
    destructor_t notify;
    void* user_data;
};

static void CL_CALLBACK forward(cl_mem memory, void* data)
{
    struct forwarded* to = data;
    released(memory, NULL);
    to->notify(memory, to->user_data);
    free(to);
}

EXPORTED cl_int CL_API_CALL clSetMemObjectDestructorCallback(cl_mem memory, destructor_t notify, void* user_data)
{
    typedef cl_int(CL_API_CALL * f)(cl_mem, destructor_t, void*);
    if (notify == NULL) return NEXT(f, "clSetMemObjectDestructorCallback")(memory, notify, user_data);
    struct forwarded* to = malloc(sizeof *to);
    if (to == NULL) return CL_OUT_OF_HOST_MEMORY;
    to->notify = notify;
    to->user_data = user_data;
    const cl_int result = NEXT(f, "clSetMemObjectDestructorCallback")(memory, forward, to);
    if (result != CL_SUCCESS) free(to);
    return result;
}

/* Bytes of an image: its texels, at most 16 bytes each. */
static size_t image_bytes(const cl_image_format* format, const cl_image_desc* desc)
{
    if (format == NULL || desc == NULL) return 0;
    size_t channel = 4;
    switch (format->image_channel_data_type) {
    case CL_UNSIGNED_INT8: case CL_SIGNED_INT8: case CL_UNORM_INT8: case CL_SNORM_INT8: channel = 1; break;
    case CL_HALF_FLOAT: case CL_UNSIGNED_INT16: case CL_SIGNED_INT16: case CL_UNORM_INT16: case CL_SNORM_INT16:
        channel = 2;
        break;
    default: break;
    }
    const size_t height = desc->image_height > 0 ? desc->image_height : 1;
    const size_t depth = desc->image_depth > 0 ? desc->image_depth : 1;
    const size_t layers = desc->image_array_size > 0 ? desc->image_array_size : 1;
    return desc->image_width * height * depth * layers * 4 * channel;
}

EXPORTED cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info name, size_t size, void* value,
                                            size_t* size_ret)
{
    typedef cl_int(CL_API_CALL * f)(cl_device_id, cl_device_info, size_t, void*, size_t*);
    const char* version = getenv("CELLUVIA_TEST_DEVICE_VERSION");
    if (name == CL_DEVICE_VERSION && version != NULL && *version != '\0') {
        /* Checked by the driver first, as a text of its own would be. */
        const cl_int known = NEXT(f, "clGetDeviceInfo")(device, name, 0, NULL, NULL);
        if (known != CL_SUCCESS) return known;
        const size_t n = strlen(version) + 1;
        if (value != NULL) {
            if (size < n) return CL_INVALID_VALUE;
            memcpy(value, version, n);
        }
        if (size_ret != NULL) *size_ret = n;
        return CL_SUCCESS;
    }
    const cl_int result = NEXT(f, "clGetDeviceInfo")(device, name, size, value, size_ret);
    pthread_once(&once, start);
    const long limit = name == CL_DEVICE_MAX_MEM_ALLOC_SIZE ? max_allocation
                     : name == CL_DEVICE_GLOBAL_MEM_SIZE    ? device_memory
                                                            : -1;
    if (result == CL_SUCCESS && limit >= 0 && value != NULL && size >= sizeof(cl_ulong)) {
        cl_ulong* bytes = (cl_ulong*)value;
        if (*bytes > (cl_ulong)limit) *bytes = (cl_ulong)limit;
    }
    return result;
}

typedef void(CL_CALLBACK* context_notify_t)(const char*, const void*, size_t, void*);

static unsigned long contexts_released;
/* The first reason a context made was not counted; empty while every one is. Under the lock. */
static char uncounted[512];

static void CL_CALLBACK context_released(cl_context context, void* user_data)
{
    (void)context;
    (void)user_data;
    pthread_mutex_lock(&lock);
    ++contexts_released;
    pthread_mutex_unlock(&lock);
}

static void cannot_count(const char* format, ...)
{
    pthread_mutex_lock(&lock);
    if (uncounted[0] == '\0') {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(uncounted, sizeof uncounted, format, arguments);
        va_end(arguments);
    }
    pthread_mutex_unlock(&lock);
}

EXPORTED int celluvia_test_contexts_released(unsigned long* released, const char** why)
{
    pthread_mutex_lock(&lock);
    *released = contexts_released;
    const int counted = uncounted[0] == '\0';
    pthread_mutex_unlock(&lock);
    *why = counted ? "" : uncounted;
    return counted ? 0 : -1;
}

/* A device's text at whatever length the driver gives it (through this stand-in's own query, so its
 * settings hold); NULL with the query's code when it cannot be read. The caller frees it. */
static char* device_text(cl_device_id device, cl_device_info name, cl_int* code)
{
    size_t size = 0;
    *code = clGetDeviceInfo(device, name, 0, NULL, &size);
    if (*code != CL_SUCCESS) return NULL;
    char* text = calloc(size + 1, 1);
    if (text == NULL) {
        *code = CL_OUT_OF_HOST_MEMORY;
        return NULL;
    }
    *code = clGetDeviceInfo(device, name, size, text, NULL);
    if (*code == CL_SUCCESS) return text;
    free(text);
    return NULL;
}

/* Counts the context's end, with devices of OpenCL 3.0 or later (older drivers lack the call, and
 * the loader would call a null entry); where it cannot, says why. */
static cl_context count_release(cl_context context, const cl_device_id* devices)
{
    typedef cl_int(CL_API_CALL * set_f)(cl_context, void(CL_CALLBACK*)(cl_context, void*), void*);
    if (context == NULL) return context;
    cl_int code = CL_SUCCESS;
    char* version = device_text(devices[0], CL_DEVICE_VERSION, &code);
    if (version == NULL) {
        cannot_count("the device's version could not be read (error %d)", code);
        return context;
    }
    if (strncmp(version, "OpenCL ", 7) != 0 || version[7] < '3' || version[7] > '9') {
        cannot_count("the device's driver cannot tell a context's end: its version is \"%s\", before OpenCL 3.0",
                     version);
        free(version);
        return context;
    }
    free(version);
    const set_f set = NEXT(set_f, "clSetContextDestructorCallback");
    code = refusal(e_context_destructor);
    if (code == CL_SUCCESS) code = set != NULL ? set(context, context_released, NULL) : CL_INVALID_OPERATION;
    if (code != CL_SUCCESS) cannot_count("clSetContextDestructorCallback failed (error %d)", code);
    return context;
}

EXPORTED cl_context CL_API_CALL clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                                                const cl_device_id* devices, context_notify_t notify,
                                                void* user_data, cl_int* errcode_ret)
{
    REFUSE_OBJECT(e_context, errcode_ret);
    typedef cl_context(CL_API_CALL * f)(const cl_context_properties*, cl_uint, const cl_device_id*,
                                        context_notify_t, void*, cl_int*);
    return count_release(NEXT(f, "clCreateContext")(properties, num_devices, devices, notify, user_data, errcode_ret),
                         devices);
}

EXPORTED cl_command_queue CL_API_CALL clCreateCommandQueue(cl_context context, cl_device_id device,
                                                           cl_command_queue_properties properties,
                                                           cl_int* errcode_ret)
{
    REFUSE_OBJECT(e_queue, errcode_ret);
    typedef cl_command_queue(CL_API_CALL * f)(cl_context, cl_device_id, cl_command_queue_properties, cl_int*);
    return NEXT(f, "clCreateCommandQueue")(context, device, properties, errcode_ret);
}

EXPORTED cl_int CL_API_CALL clBuildProgram(cl_program program, cl_uint num_devices, const cl_device_id* devices,
                                           const char* options,
                                           void(CL_CALLBACK* notify)(cl_program, void*), void* user_data)
{
    typedef cl_int(CL_API_CALL * f)(cl_program, cl_uint, const cl_device_id*, const char*,
                                    void(CL_CALLBACK*)(cl_program, void*), void*);
    const cl_int refused = refusal(e_build);
    const cl_int result = refused != CL_SUCCESS
                              ? refused
                              : NEXT(f, "clBuildProgram")(program, num_devices, devices, options, notify, user_data);
    const long delay = setting("CELLUVIA_TEST_FAILED_BUILD_DELAY_MS", 0);
    if (result != CL_SUCCESS && delay > 0) {
        const struct timespec wait = {delay / 1000, (delay % 1000) * 1000000L};
        nanosleep(&wait, NULL);
    }
    return result;
}

EXPORTED cl_kernel CL_API_CALL clCreateKernel(cl_program program, const char* kernel_name, cl_int* errcode_ret)
{
    REFUSE_OBJECT(e_kernel, errcode_ret);
    typedef cl_kernel(CL_API_CALL * f)(cl_program, const char*, cl_int*);
    return NEXT(f, "clCreateKernel")(program, kernel_name, errcode_ret);
}

EXPORTED cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host_ptr,
                                           cl_int* errcode_ret)
{
    REFUSE_OBJECT(e_buffer, errcode_ret);
    const cl_int small = reserve(size, CL_INVALID_BUFFER_SIZE);
    if (small != CL_SUCCESS) {
        if (errcode_ret != NULL) *errcode_ret = small;
        return NULL;
    }
    typedef cl_mem(CL_API_CALL * f)(cl_context, cl_mem_flags, size_t, void*, cl_int*);
    return account(NEXT(f, "clCreateBuffer")(context, flags, size, host_ptr, errcode_ret), size);
}

EXPORTED cl_mem CL_API_CALL clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                          const cl_image_desc* desc, void* host_ptr, cl_int* errcode_ret)
{
    REFUSE_OBJECT(e_image, errcode_ret);
    const size_t bytes = image_bytes(format, desc);
    const cl_int small = reserve(bytes, CL_INVALID_IMAGE_SIZE);
    if (small != CL_SUCCESS) {
        if (errcode_ret != NULL) *errcode_ret = small;
        return NULL;
    }
    typedef cl_mem(CL_API_CALL * f)(cl_context, cl_mem_flags, const cl_image_format*, const cl_image_desc*, void*,
                                    cl_int*);
    return account(NEXT(f, "clCreateImage")(context, flags, format, desc, host_ptr, errcode_ret), bytes);
}

EXPORTED cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                                                   const size_t* offset, const size_t* global, const size_t* local,
                                                   cl_uint waits, const cl_event* wait_list, cl_event* event)
{
    REFUSE_CODE(e_ndrange);
    typedef cl_int(CL_API_CALL * f)(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*,
                                    const size_t*, cl_uint, const cl_event*, cl_event*);
    return NEXT(f, "clEnqueueNDRangeKernel")(queue, kernel, dims, offset, global, local, waits, wait_list, event);
}

EXPORTED cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking,
                                                size_t offset, size_t size, void* ptr, cl_uint waits,
                                                const cl_event* wait_list, cl_event* event)
{
    REFUSE_CODE(e_read_buffer);
    typedef cl_int(CL_API_CALL * f)(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint,
                                    const cl_event*, cl_event*);
    return NEXT(f, "clEnqueueReadBuffer")(queue, buffer, blocking, offset, size, ptr, waits, wait_list, event);
}

EXPORTED cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking,
                                                 size_t offset, size_t size, const void* ptr, cl_uint waits,
                                                 const cl_event* wait_list, cl_event* event)
{
    REFUSE_CODE(e_write_buffer);
    typedef cl_int(CL_API_CALL * f)(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*, cl_uint,
                                    const cl_event*, cl_event*);
    return NEXT(f, "clEnqueueWriteBuffer")(queue, buffer, blocking, offset, size, ptr, waits, wait_list, event);
}

EXPORTED cl_int CL_API_CALL clEnqueueReadImage(cl_command_queue queue, cl_mem image, cl_bool blocking,
                                               const size_t* origin, const size_t* region, size_t row_pitch,
                                               size_t slice_pitch, void* ptr, cl_uint waits,
                                               const cl_event* wait_list, cl_event* event)
{
    REFUSE_CODE(e_read_image);
    typedef cl_int(CL_API_CALL * f)(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, size_t,
                                    size_t, void*, cl_uint, const cl_event*, cl_event*);
    return NEXT(f, "clEnqueueReadImage")(queue, image, blocking, origin, region, row_pitch, slice_pitch, ptr, waits,
                                         wait_list, event);
}

EXPORTED cl_int CL_API_CALL clEnqueueCopyBuffer(cl_command_queue queue, cl_mem source, cl_mem target,
                                                size_t source_offset, size_t target_offset, size_t size,
                                                cl_uint waits, const cl_event* wait_list, cl_event* event)
{
    REFUSE_CODE(e_copy_buffer);
    typedef cl_int(CL_API_CALL * f)(cl_command_queue, cl_mem, cl_mem, size_t, size_t, size_t, cl_uint,
                                    const cl_event*, cl_event*);
    return NEXT(f, "clEnqueueCopyBuffer")(queue, source, target, source_offset, target_offset, size, waits,
                                          wait_list, event);
}

EXPORTED cl_int CL_API_CALL clEnqueueCopyBufferToImage(cl_command_queue queue, cl_mem source, cl_mem target,
                                                       size_t source_offset, const size_t* origin,
                                                       const size_t* region, cl_uint waits,
                                                       const cl_event* wait_list, cl_event* event)
{
    REFUSE_CODE(e_copy_buffer_to_image);
    typedef cl_int(CL_API_CALL * f)(cl_command_queue, cl_mem, cl_mem, size_t, const size_t*, const size_t*,
                                    cl_uint, const cl_event*, cl_event*);
    return NEXT(f, "clEnqueueCopyBufferToImage")(queue, source, target, source_offset, origin, region, waits,
                                                 wait_list, event);
}

EXPORTED cl_int CL_API_CALL clEnqueueCopyImageToBuffer(cl_command_queue queue, cl_mem source, cl_mem target,
                                                       const size_t* origin, const size_t* region,
                                                       size_t target_offset, cl_uint waits,
                                                       const cl_event* wait_list, cl_event* event)
{
    REFUSE_CODE(e_copy_image_to_buffer);
    typedef cl_int(CL_API_CALL * f)(cl_command_queue, cl_mem, cl_mem, const size_t*, const size_t*, size_t,
                                    cl_uint, const cl_event*, cl_event*);
    return NEXT(f, "clEnqueueCopyImageToBuffer")(queue, source, target, origin, region, target_offset, waits,
                                                 wait_list, event);
}
