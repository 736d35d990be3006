// The support layer's own rules: status exceptions, property errors, messages through "%s".

#include <gtest/gtest.h>

#include <cstdarg>
#include <stdexcept>
#include <string>
#include <vector>

#include "celluvia/ofxhost/property_set.hpp"
#include "ofxsCore.h"
#include "ofxsImageEffect.h"
#include "ofxsInteract.h"
#include "ofxsMultiThread.h"

namespace {

// Only kOfxStatOK and the three reply statuses count as success and throw nothing;
// kOfxStatErrMemory must come back as std::bad_alloc, and each of the four error statuses listed
// below as OFX::Exception::Suite carrying that status and its constant's name.
TEST(OfxSupport, StatusesBecomeTheirExceptions)
{
    for (OfxStatus s : {kOfxStatOK, kOfxStatReplyYes, kOfxStatReplyNo, kOfxStatReplyDefault})
        EXPECT_NO_THROW(OFX::throwSuiteStatusException(s)) << s;

    try {
        OFX::throwSuiteStatusException(kOfxStatErrMemory);
        ADD_FAILURE() << "no exception";
    } catch (const std::bad_alloc& e) {
        // The message is checked as well as the type, so the support layer has to throw a
        // std::bad_alloc whose what() reads exactly "bad allocation".
        EXPECT_STREQ(e.what(), "bad allocation");
    }

    struct Case {
        OfxStatus status;
        const char* text;
    } cases[] = {{kOfxStatFailed, "kOfxStatFailed"},
                 {kOfxStatErrUnsupported, "kOfxStatErrUnsupported"},
                 {kOfxStatErrValue, "kOfxStatErrValue"},
                 {kOfxStatErrBadHandle, "kOfxStatErrBadHandle"}};
    // Each case expects both the status kept in the exception and the constant's name as its
    // what(), for example kOfxStatErrValue gives "kOfxStatErrValue".
    for (const auto& c : cases) {
        try {
            OFX::throwSuiteStatusException(c.status);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const OFX::Exception::Suite& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

// The support layer reads properties through the global gPropSuite, so each test points it at the
// host's own property suite for the real store, then puts the earlier pointer back so later tests
// find the global as it was.
class SupportProperties : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = OFX::Private::gPropSuite;
        OFX::Private::gPropSuite = static_cast<const OfxPropertySuiteV1*>(celluvia::ofxhost::property_suite());
        store_.define_string("text", "hello");
        // "numbers" starts with two values, which the dimension and reset checks below rely on.
        store_.define_ints("numbers", {1, 2});
    }
    void TearDown() override { OFX::Private::gPropSuite = saved_; }

    const OfxPropertySuiteV1* saved_ = nullptr;
    celluvia::ofxhost::PropertySet store_;
};

TEST_F(SupportProperties, FailuresThrowOrGiveEmptyValuesWhenAskedNotTo)
{
    // The wrapper only holds the store's handle; every get and set below goes through the suite
    // installed in SetUp.
    OFX::PropertySet p(store_.handle());
    EXPECT_EQ(p.propGetString("text"), "hello");
    EXPECT_EQ(p.propGetInt("numbers", 1), 2);
    EXPECT_EQ(p.propGetDimension("numbers"), 2);

    // Three failures, three kinds: an unknown name, a read of the wrong type (an int from the
    // string "text"), and an index past the end (5 on two values), which only needs to be some
    // Suite exception.
    EXPECT_THROW(p.propGetString("missing"), OFX::Exception::PropertyUnknownToHost);
    EXPECT_THROW(p.propGetInt("text"), OFX::Exception::PropertyValueIllegalToHost);
    EXPECT_THROW(p.propGetInt("numbers", 5), OFX::Exception::Suite);
    // With throwOnFailure false the same failures give an empty string, 0 and a dimension of 0
    // instead of throwing.
    EXPECT_EQ(p.propGetString("missing", false), "");
    EXPECT_EQ(p.propGetInt("text", false), 0);
    EXPECT_EQ(p.propGetDimension("missing", false), 0);

    // Appending at the end grows a property; beyond it is refused.
    p.propSetInt("numbers", 3, 2);
    // Setting index 2 on a two-value property appends a third value, so the dimension grows from 2
    // to 3.
    EXPECT_EQ(p.propGetDimension("numbers"), 3);
    // Index 7 is past the new end of 3, so the set is refused rather than the property growing
    // with a gap.
    EXPECT_THROW(p.propSetInt("numbers", 9, 7), OFX::Exception::Suite);
    // propReset brings "numbers" back to its two defined values, dropping the appended one.
    p.propReset("numbers");
    EXPECT_EQ(p.propGetDimension("numbers"), 2);
}

// Filled by capture, so the test can look at what the support layer handed the message suite.
std::string g_format;
std::string g_text;

// Stands in for a host's message function; it reads the first variadic argument as a C string,
// which is correct only because the format it is given is "%s".
OfxStatus capture(void*, const char* type, const char* id, const char* format, ...)
{
    g_format = format;
    va_list ap;
    va_start(ap, format);
    // The caller's text arrives as the only argument after the format, not as the format itself.
    g_text = va_arg(ap, const char*);
    va_end(ap);
    return kOfxStatOK;
}

// The text holds "%" and "%s"; it must reach the host as an argument to "%s", never as a format
// string the host would expand.
TEST(OfxSupport, MessagesAlwaysGoThroughPercentS)
{
    const OfxMessageSuiteV1 suite{capture};
    // The suite is a local object, so the global is put back right after the one call, before the
    // expectations run.
    const OfxMessageSuiteV1* saved = OFX::Private::gMessageSuite;
    OFX::Private::gMessageSuite = &suite;
    EXPECT_EQ(OFX::postMessage(nullptr, OFX::eMessageError, "id", "50% of %s"), kOfxStatOK);
    OFX::Private::gMessageSuite = saved;
    // Seeing "%s" as the format together with the untouched text proves the text was never used as
    // a format.
    EXPECT_EQ(g_format, "%s");
    EXPECT_EQ(g_text, "50% of %s");
}

// A host's thread suite that runs the bands one after the other, as a host on one core may.
OfxStatus runBands(OfxThreadFunctionV1 func, unsigned int n, void* arg)
{
    // Bands run in order 0 to n-1 on the calling thread, so the ids in done come out in a fixed
    // order and the test can compare them as a vector.
    for (unsigned int i = 0; i < n; ++i) func(i, n, arg);
    return kOfxStatOK;
}
// Reports four CPUs; with runBands that gives the four bands the test expects.
OfxStatus fourCPUs(unsigned int* n)
{
    *n = 4;
    return kOfxStatOK;
}

// One band that throws must not stop the others; its exception comes back out of multiThread only
// after every band has run.
TEST(OfxSupport, AThreadThatFailsFailsTheWholeRunAfterTheOtherBands)
{
    OfxMultiThreadSuiteV1 suite{};
    suite.multiThread = runBands;
    suite.multiThreadNumCPUs = fourCPUs;
    const OfxMultiThreadSuiteV1* saved = OFX::Private::gThreadSuite;
    OFX::Private::gThreadSuite = &suite;

    // When id equals failing, the band throws std::runtime_error while status is still kOfxStatOK,
    // and otherwise throws the exception that status maps to; any other band records its id.
    struct Bands : OFX::MultiThread::Processor {
        int failing = -1;
        OfxStatus status = kOfxStatOK;
        std::vector<unsigned int> done;
        void multiThreadFunction(unsigned int id, unsigned int) override
        {
            if (int(id) == failing) {
                if (status == kOfxStatOK) throw std::runtime_error("band failed");
                OFX::throwSuiteStatusException(status);
            }
            done.push_back(id);
        }
    } bands;

    bands.multiThread();
    // Without a failing band all four ids are recorded.
    EXPECT_EQ(bands.done.size(), 4u);

    bands.done.clear();
    bands.failing = 2;
    try {
        bands.multiThread();
        ADD_FAILURE() << "the failed band was reported as done";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "band failed");
    }
    // Band 2 threw, yet band 3 still ran, so the run went on past the failure before rethrowing
    // it.
    EXPECT_EQ(bands.done, (std::vector<unsigned int>{0, 1, 3}));

    // The status of the band keeps its kind; a later clean run is not failed by the earlier one.
    bands.status = kOfxStatErrMemory;
    // The failing band's kOfxStatErrMemory comes back out of multiThread as std::bad_alloc rather
    // than a generic failure.
    EXPECT_THROW(bands.multiThread(), std::bad_alloc);
    bands.failing = -1;
    // Nothing from the earlier failed runs may linger and fail this run, in which no band throws.
    EXPECT_NO_THROW(bands.multiThread());

    OFX::Private::gThreadSuite = saved;
}

// The overlay descriptor's entry point is called by the host through C, so an exception from
// building the descriptor has to come back as kOfxStatFailed instead of leaving the entry.
TEST(OfxSupport, AnOverlayDescriptorThatThrowsWhenMadeGivesAStatusNotAnException)
{
    struct Overlay : OFX::OverlayInteract {
        Overlay(OfxInteractHandle handle, OFX::ImageEffect*) : OFX::OverlayInteract(handle) {}
    };
    // Its constructor always throws, so any attempt the entry makes to build it fails.
    struct Throwing : OFX::DefaultEffectOverlayDescriptor<Throwing, Overlay> {
        Throwing() { throw std::runtime_error("cannot make the overlay"); }
    };
    OfxPluginEntryPoint* entry = nullptr;
    {
        // Probe is made only to reach getMainEntry for the template instantiated with Throwing; it
        // is destroyed at the closing brace, so the entry is called later with no probe alive.
        struct Probe : OFX::DefaultEffectOverlayDescriptor<Throwing, Overlay> {
        } probe;
        entry = probe.getMainEntry();
    }
    OfxStatus status = kOfxStatOK;
    // The describe action is sent with null handle and arguments; the call must return a status
    // and not throw.
    EXPECT_NO_THROW(status = entry(kOfxActionDescribe, nullptr, nullptr, nullptr));
    EXPECT_EQ(status, kOfxStatFailed);
}

} // namespace

// This test program registers no plug-in of its own.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray&) {}
