#pragma once
// One render of an instance on host memory, into an output of the source's size filled with -1.

#include <gtest/gtest.h>

#include "celluvia/ofxhost/host.hpp"

namespace celluvia::ofxhost::test {

inline Image render_on_host_memory(Instance& instance, const Image& source)
{
    Image out(source.width, source.height, -1.f);
    RenderRequest r;
    r.source = &source;
    r.output = &out;
    auto done = instance.render(r);
    EXPECT_TRUE(done) << done.error().message();
    return out;
}

} // namespace celluvia::ofxhost::test
