#pragma once
// The host's suites and the host that plug-in calls on this thread belong to.

#include "celluvia/ofxhost/host.hpp"

namespace celluvia::ofxhost {

const void* fetch_suite(OfxPropertySetHandle host, const char* name, int version);

// Marks the host whose plug-in this thread is calling, so messages reach it.
class CurrentHost {
public:
    explicit CurrentHost(Host* h);
    ~CurrentHost();
    CurrentHost(const CurrentHost&) = delete;
    CurrentHost& operator=(const CurrentHost&) = delete;

private:
    Host* previous_;
};

void forget_host(Host* h);

} // namespace celluvia::ofxhost
