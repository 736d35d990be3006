/*
 * Reaches driver API functions through entry points that the CUDA runtime resolves once per
 * process into a shared Table. The first symbol that fails to resolve stops further lookups, and
 * every driver wrapper then returns that status without calling anything. cuFuncGetParamInfo is
 * looked up only when all the others succeeded, and it may be absent. A test can install a
 * replacement table atomically, and the runtime wrappers use a table entry when one is set, else
 * the runtime function itself.
 */
#include "celluvia/cuda/driver.hpp"

#include <cuda_runtime_api.h>

#include <atomic>
#include <mutex>

namespace celluvia::cuda::driver {
namespace {

// When the symbol is missing, target stays unchanged and the table status is untouched, so an
// absent optional entry is no failure.
template <class F>
void resolve_optional(const char* symbol, F& target)
{
    void* address = nullptr;
    cudaDriverEntryPointQueryResult found = cudaDriverEntryPointSymbolNotFound;
    if (cudaGetDriverEntryPointByVersion(symbol, &address, CUDA_VERSION, cudaEnableDefault, &found) == cudaSuccess
        && found == cudaDriverEntryPointSuccess)
        target = reinterpret_cast<F>(address);
}

template <class F>
void resolve(Table& table, const char* symbol, F& target)
{
    // Once a lookup has failed the rest are skipped, so the status keeps the first failure.
    if (table.status != CUDA_SUCCESS)
        return;
    void* address = nullptr;
    cudaDriverEntryPointQueryResult found = cudaDriverEntryPointSymbolNotFound;
    const cudaError_t result = cudaGetDriverEntryPointByVersion(symbol, &address, CUDA_VERSION, cudaEnableDefault, &found);
    if (result != cudaSuccess) {
        // The runtime's reason travels as the result, so the call check names it.
        table.status = static_cast<CUresult>(result);
        return;
    }
    // The runtime call can succeed yet report the symbol as unfound or as needing a newer version;
    // both count as not found.
    if (found != cudaDriverEntryPointSuccess || address == nullptr) {
        table.status = CUDA_ERROR_NOT_FOUND;
        return;
    }
    target = reinterpret_cast<F>(address);
}

// Checked on every table() call before the resolved instance. A non-null pointer shadows that
// instance entirely, and because only the pointer is kept, the Table it points to must stay alive
// while installed.
std::atomic<const Table*> replacement{nullptr};

const Table& table()
{
    if (const Table* replaced = replacement.load())
        return *replaced;
    static Table instance;
    static std::once_flag once;
    // Resolution fills a local table and copies it in whole, and call_once makes other callers
    // wait until that copy is done, so none of them sees a half-filled instance.
    std::call_once(once, [] {
        Table t;
        resolve(t, "cuStreamGetCtx", t.stream_get_ctx);
        resolve(t, "cuCtxPushCurrent", t.ctx_push_current);
        resolve(t, "cuCtxPopCurrent", t.ctx_pop_current);
        resolve(t, "cuCtxGetCurrent", t.ctx_get_current);
        resolve(t, "cuCtxGetDevice", t.ctx_get_device);
        resolve(t, "cuCtxCreate", t.ctx_create);
        resolve(t, "cuCtxDestroy", t.ctx_destroy);
        resolve(t, "cuStreamDestroy", t.stream_destroy);
        resolve(t, "cuModuleLoad", t.module_load);
        resolve(t, "cuModuleLoadData", t.module_load_data);
        resolve(t, "cuModuleGetFunction", t.module_get_function);
        resolve(t, "cuLaunchKernel", t.launch_kernel);
        resolve(t, "cuMemGetAddressRange", t.mem_get_address_range);
        resolve(t, "cuTexObjectDestroy", t.tex_object_destroy);
        resolve(t, "cuSurfObjectDestroy", t.surf_object_destroy);
        // The optional entry is tried only after all required ones resolved.
        if (t.status == CUDA_SUCCESS)
            resolve_optional("cuFuncGetParamInfo", t.func_get_param_info);
        instance = t;
    });
    return instance;
}

template <class F, class... Args>
CUresult call(F Table::*entry, Args... args)
{
    const Table& t = table();
    // A failed resolution makes every wrapper return the stored status, for example
    // CUDA_ERROR_NOT_FOUND for a missing symbol.
    if (t.status != CUDA_SUCCESS)
        return t.status;
    return (t.*entry)(args...);
}

// A runtime call a test may stand in for: the table's entry when set, else the runtime's own.
template <class F, class R, class... Params, class... Args>
cudaError_t call_runtime(F Table::*entry, R (*runtime)(Params...), Args... args)
{
    const Table& t = table();
    // Unlike call, this ignores the table status, so these runtime functions still work when
    // driver resolution has failed.
    return t.*entry ? (t.*entry)(args...) : runtime(args...);
}

} // namespace

// Passing null goes back to the resolved table.
void replace_table_for_testing(const Table* table) { replacement.store(table); }

CUresult stream_get_ctx(CUstream stream, CUcontext* context) { return call(&Table::stream_get_ctx, stream, context); }
CUresult ctx_push_current(CUcontext context) { return call(&Table::ctx_push_current, context); }
CUresult ctx_pop_current(CUcontext* context) { return call(&Table::ctx_pop_current, context); }
CUresult ctx_get_current(CUcontext* context) { return call(&Table::ctx_get_current, context); }
CUresult ctx_get_device(CUdevice* device) { return call(&Table::ctx_get_device, device); }
CUresult ctx_create(CUcontext* context, unsigned int flags, CUdevice device)
{
    // The resolved cuCtxCreate entry takes a creation-parameters argument; null is passed, so only
    // flags and device apply.
    return call(&Table::ctx_create, context, static_cast<CUctxCreateParams*>(nullptr), flags, device);
}
CUresult ctx_destroy(CUcontext context) { return call(&Table::ctx_destroy, context); }
CUresult stream_destroy(CUstream stream) { return call(&Table::stream_destroy, stream); }
CUresult module_load(CUmodule* module, const char* path) { return call(&Table::module_load, module, path); }
CUresult module_load_data(CUmodule* module, const void* image) { return call(&Table::module_load_data, module, image); }
CUresult module_get_function(CUfunction* function, CUmodule module, const char* name)
{
    return call(&Table::module_get_function, function, module, name);
}
CUresult launch_kernel(CUfunction f, unsigned int grid_x, unsigned int grid_y, unsigned int grid_z,
                       unsigned int block_x, unsigned int block_y, unsigned int block_z,
                       unsigned int shared_bytes, CUstream stream, void** params, void** extra)
{
    return call(&Table::launch_kernel, f, grid_x, grid_y, grid_z, block_x, block_y, block_z, shared_bytes, stream, params, extra);
}
CUresult mem_get_address_range(CUdeviceptr* base, size_t* size, CUdeviceptr pointer)
{
    return call(&Table::mem_get_address_range, base, size, pointer);
}
CUresult tex_object_destroy(CUtexObject texture) { return call(&Table::tex_object_destroy, texture); }
CUresult surf_object_destroy(CUsurfObject surface) { return call(&Table::surf_object_destroy, surface); }
CUresult func_get_param_info(CUfunction f, size_t index, size_t* offset, size_t* size)
{
    const Table& t = table();
    if (t.status != CUDA_SUCCESS)
        return t.status;
    // A missing optional entry reports CUDA_ERROR_NOT_SUPPORTED, which tells it apart from a
    // resolution failure.
    if (!t.func_get_param_info)
        return CUDA_ERROR_NOT_SUPPORTED;
    return t.func_get_param_info(f, index, offset, size);
}

cudaError_t malloc_array(cudaArray_t* array, const cudaChannelFormatDesc* format, size_t width, size_t height,
                         unsigned int flags)
{
    // Each of these runtime wrappers goes to the table entry when a test table sets it, so
    // allocation and object creation can run without the real runtime call.
    return call_runtime(&Table::malloc_array, &::cudaMallocArray, array, format, width, height, flags);
}
cudaError_t malloc_3d_array(cudaArray_t* array, const cudaChannelFormatDesc* format, cudaExtent extent,
                            unsigned int flags)
{
    return call_runtime(&Table::malloc_3d_array, &::cudaMalloc3DArray, array, format, extent, flags);
}
cudaError_t create_surface_object(cudaSurfaceObject_t* surface, const cudaResourceDesc* resource)
{
    return call_runtime(&Table::create_surface_object, &::cudaCreateSurfaceObject, surface, resource);
}
cudaError_t create_texture_object(cudaTextureObject_t* texture, const cudaResourceDesc* resource,
                                  const cudaTextureDesc* settings, const cudaResourceViewDesc* view)
{
    return call_runtime(&Table::create_texture_object, &::cudaCreateTextureObject, texture, resource, settings, view);
}
cudaError_t free_array(cudaArray_t array) { return call_runtime(&Table::free_array, &::cudaFreeArray, array); }
cudaError_t get_device_count(int* count) { return call_runtime(&Table::get_device_count, &::cudaGetDeviceCount, count); }
cudaError_t stream_create(cudaStream_t* stream)
{
    return call_runtime(&Table::stream_create, &::cudaStreamCreate, stream);
}

} // namespace celluvia::cuda::driver
