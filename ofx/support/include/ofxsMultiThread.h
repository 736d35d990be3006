#pragma once
// Threads and mutexes of the host.

#include <exception>
#include <mutex>

#include "ofxsCore.h"

namespace OFX::MultiThread {

// Runs multiThreadFunction on host threads.
class Processor {
public:
    Processor() = default;
    virtual ~Processor() = default;
    virtual void multiThreadFunction(unsigned int threadId, unsigned int nThreads) = 0;
    // nCPUs 0: as many as the host offers. The first exception of any thread is thrown here once all
    // threads are done, so a failed band is not taken for a finished render.
    void multiThread(unsigned int nCPUs = 0);

private:
    static void staticMultiThreadFunction(unsigned int threadIndex, unsigned int threadMax, void* customArg);

    std::mutex failureMutex_;
    std::exception_ptr failure_;
};

unsigned int getNumCPUs();
unsigned int getThreadIndex();
bool isSpawnedThread();

class Mutex {
public:
    explicit Mutex(int lockCount = 0);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();
    bool tryLock();

private:
    OfxMutexHandle handle_ = nullptr;
};

class AutoMutex {
public:
    explicit AutoMutex(Mutex& m) : mutex_(m) { mutex_.lock(); }
    ~AutoMutex() { mutex_.unlock(); }
    AutoMutex(const AutoMutex&) = delete;
    AutoMutex& operator=(const AutoMutex&) = delete;

private:
    Mutex& mutex_;
};

} // namespace OFX::MultiThread
