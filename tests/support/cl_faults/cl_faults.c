/* Preloaded into a test's process in front of the OpenCL driver loader, so that a driver fails as
 * one short of resources does, whichever driver is behind it:
 *   CELLUVIA_TEST_CONTEXTS_BEFORE_REFUSAL=N  clCreateContext makes N contexts, then refuses
 *                                            (CL_OUT_OF_RESOURCES); unset, it never refuses
 *   CELLUVIA_TEST_CONTEXT_REFUSALS=M         only M are refused, later ones are made again (a
 *                                            passing shortage); unset or 0, every later one is
 *   CELLUVIA_TEST_BUILDS_BEFORE_FAILURE=N    clBuildProgram builds N programs, then every later build
 *                                            fails (CL_OUT_OF_RESOURCES); unset, none fails
 *   CELLUVIA_TEST_FAILED_BUILD_DELAY_MS=T    a clBuildProgram that fails returns T ms late, so that
 *                                            renders started together all meet the failure */
#define _GNU_SOURCE
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#define EXPORTED __attribute__((visibility("default")))

static long setting(const char* name, long unset)
{
    const char* text = getenv(name);
    return text != NULL && *text != '\0' ? strtol(text, NULL, 10) : unset;
}

EXPORTED cl_context CL_API_CALL clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                                                const cl_device_id* devices,
                                                void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*),
                                                void* user_data, cl_int* errcode_ret)
{
    static unsigned long calls;
    const unsigned long call = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    const long before = setting("CELLUVIA_TEST_CONTEXTS_BEFORE_REFUSAL", -1);
    const long refusals = setting("CELLUVIA_TEST_CONTEXT_REFUSALS", 0);
    if (before >= 0 && call > (unsigned long)before && (refusals <= 0 || call <= (unsigned long)(before + refusals))) {
        if (errcode_ret != NULL) *errcode_ret = CL_OUT_OF_RESOURCES;
        return NULL;
    }
    typedef cl_context(CL_API_CALL * create_t)(const cl_context_properties*, cl_uint, const cl_device_id*,
                                               void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                                               cl_int*);
    const create_t create = (create_t)dlsym(RTLD_NEXT, "clCreateContext");
    return create(properties, num_devices, devices, notify, user_data, errcode_ret);
}

EXPORTED cl_int CL_API_CALL clBuildProgram(cl_program program, cl_uint num_devices, const cl_device_id* devices,
                                           const char* options,
                                           void(CL_CALLBACK* notify)(cl_program, void*), void* user_data)
{
    typedef cl_int(CL_API_CALL * build_t)(cl_program, cl_uint, const cl_device_id*, const char*,
                                          void(CL_CALLBACK*)(cl_program, void*), void*);
    static unsigned long calls;
    const unsigned long call = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    const long before = setting("CELLUVIA_TEST_BUILDS_BEFORE_FAILURE", -1);
    const build_t build = (build_t)dlsym(RTLD_NEXT, "clBuildProgram");
    const cl_int result = before >= 0 && call > (unsigned long)before
                              ? CL_OUT_OF_RESOURCES
                              : build(program, num_devices, devices, options, notify, user_data);
    const long delay = setting("CELLUVIA_TEST_FAILED_BUILD_DELAY_MS", 0);
    if (result != CL_SUCCESS && delay > 0) {
        const struct timespec wait = {delay / 1000, (delay % 1000) * 1000000L};
        nanosleep(&wait, NULL);
    }
    return result;
}
