#pragma once
// One lock for the whole process over the host's set-up: its OpenCL platform and device queries,
// and every plug-in's setHost, load, unload, describe and describe-in-context action with the
// host's bookkeeping for them. The driver sets its devices up on the first query and finds none
// for queries meanwhile, and a plug-in's load may make one (ours does); the support layer keeps the
// host and its description in process-wide globals that every load writes. Renders and instance
// actions do not take it.

#include <atomic>
#include <mutex>

namespace celluvia::ofxhost {

// Recursive: describing loads first and describing in a context describes first, each under the
// lock, and a suite a plug-in calls from these actions may take it again on the same thread.
inline std::recursive_mutex& setup_mutex()
{
    static auto* mutex = new std::recursive_mutex; // never destroyed: hosts may unload at exit
    return *mutex;
}

// Unset but in tests: runs as a set-up action is about to be sent, before the lock is taken for it, so
// that a test can hold one thread there and see which others get that far meanwhile.
using SetupActionHook = void (*)(const char* action);
inline std::atomic<SetupActionHook>& setup_action_hook()
{
    static std::atomic<SetupActionHook> hook{nullptr};
    return hook;
}

} // namespace celluvia::ofxhost
