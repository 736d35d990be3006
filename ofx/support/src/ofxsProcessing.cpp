// Host threads and mutexes, and the image processor base.

#include "ofxsProcessing.h"

#include <thread>
#include <utility>

namespace OFX {

namespace MultiThread {

// Entry point handed to the host's multiThread call, with customArg carrying the Processor; it
// forwards the thread's index and count to multiThreadFunction and turns any exception into a
// stored std::exception_ptr.
void Processor::staticMultiThreadFunction(unsigned int threadIndex, unsigned int threadMax, void* customArg)
{
    // Runs on a host thread: nothing may escape into the host; the failure goes back to multiThread.
    auto* self = static_cast<Processor*>(customArg);
    try {
        self->multiThreadFunction(threadIndex, threadMax);
    } catch (...) {
        std::lock_guard lock(self->failureMutex_);
        // Only the first exception recorded under the mutex is kept; later ones from other threads
        // are dropped, so multiThread rethrows exactly one.
        if (!self->failure_) self->failure_ = std::current_exception();
    }
}

// Zero asks the host for its CPU count; a count of one, or a host without the thread suite, runs
// the work inline as thread 0 of 1, where exceptions propagate directly without capture.
void Processor::multiThread(unsigned int nCPUs)
{
    if (nCPUs == 0) nCPUs = getNumCPUs();
    if (nCPUs <= 1 || !Private::gThreadSuite) {
        multiThreadFunction(0, 1);
        return;
    }
    // Cleared before any host thread starts, so a failure from an earlier call cannot resurface;
    // nothing runs concurrently yet, so no lock is taken.
    failure_ = nullptr;
    const OfxStatus status = Private::gThreadSuite->multiThread(&staticMultiThreadFunction, nCPUs, this);
    // The captured exception wins over the host's status, so the caller sees the plug-in's own
    // error; std::exchange also leaves failure_ empty for the next call.
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
    throwSuiteStatusException(status);
}

unsigned int getNumCPUs()
{
    unsigned int n = 1;
    // Falls back to 1 when the suite is absent, the call fails or it reports zero.
    if (Private::gThreadSuite && Private::gThreadSuite->multiThreadNumCPUs(&n) == kOfxStatOK && n > 0) return n;
    return 1;
}

unsigned int getThreadIndex()
{
    unsigned int i = 0;
    if (Private::gThreadSuite) Private::gThreadSuite->multiThreadIndex(&i);
    return i;
}

bool isSpawnedThread() { return Private::gThreadSuite && Private::gThreadSuite->multiThreadIsSpawnedThread() != 0; }

// Construction throws without the suite, which is what lets lock, unlock and tryLock call through
// gThreadSuite without testing it.
Mutex::Mutex(int lockCount)
{
    if (!Private::gThreadSuite) throwHostMissingSuiteException(kOfxMultiThreadSuite);
    throwSuiteStatusException(Private::gThreadSuite->mutexCreate(&handle_, lockCount));
}

Mutex::~Mutex()
{
    if (handle_ && Private::gThreadSuite) Private::gThreadSuite->mutexDestroy(handle_);
}

void Mutex::lock() { throwSuiteStatusException(Private::gThreadSuite->mutexLock(handle_)); }
void Mutex::unlock() { throwSuiteStatusException(Private::gThreadSuite->mutexUnLock(handle_)); }
// Any status other than OK reads as not acquired instead of throwing.
bool Mutex::tryLock() { return Private::gThreadSuite->mutexTryLock(handle_) == kOfxStatOK; }

} // namespace MultiThread

ImageProcessor::ImageProcessor(ImageEffect& effect) : _effect(effect) {}

void ImageProcessor::setGPURenderArgs(const RenderArguments& args)
{
    _isEnabledOpenCLRender = args.isEnabledOpenCLRender;
    _isEnabledCudaRender = args.isEnabledCudaRender;
    _isEnabledMetalRender = args.isEnabledMetalRender;
    // Queue and stream pointers are kept only for enabled back ends, so a disabled one holds null.
    _pOpenCLCmdQ = args.isEnabledOpenCLRender ? args.pOpenCLCmdQ : nullptr;
    _pCudaStream = args.isEnabledCudaRender ? args.pCudaStream : nullptr;
    _pMetalCmdQ = args.isEnabledMetalRender ? args.pMetalCmdQ : nullptr;
}

// Splits the window's rows into bands of ceil(rows / nThreads); for 10 rows over 4 threads each
// band has 3 rows and thread 3 gets rows y1+9 to y1+10, cut short by std::min.
void ImageProcessor::multiThreadFunction(unsigned int threadId, unsigned int nThreads)
{
    // Each thread takes one band of rows of the render window.
    const int rows = _renderWindow.y2 - _renderWindow.y1;
    if (rows <= 0 || nThreads == 0) return;
    const int per = (rows + static_cast<int>(nThreads) - 1) / static_cast<int>(nThreads);
    OfxRectI window = _renderWindow;
    window.y1 = _renderWindow.y1 + static_cast<int>(threadId) * per;
    window.y2 = std::min(window.y1 + per, _renderWindow.y2);
    // With few rows, trailing threads get empty bands: 5 rows over 4 threads gives bands of 2, and
    // thread 3 starts at y1+6, past y2, so it does nothing.
    if (window.y1 < window.y2) multiThreadProcessImages(window);
}

void ImageProcessor::process()
{
    // An empty window returns before preProcess, so neither hook runs.
    if (_renderWindow.x2 <= _renderWindow.x1 || _renderWindow.y2 <= _renderWindow.y1) return;
    preProcess();
    // CUDA is tried first, then OpenCL, then Metal; only with none enabled does the work split
    // rows across host threads.
    if (_isEnabledCudaRender) processImagesCUDA();
    else if (_isEnabledOpenCLRender) processImagesOpenCL();
    else if (_isEnabledMetalRender) processImagesMetal();
    else multiThread();
    postProcess();
}

} // namespace OFX
