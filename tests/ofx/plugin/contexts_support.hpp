/*
 * Shared scaffolding for the context tests. Workspace gives each test an emptied folder under
 * CELLUVIA_TEST_WORK, points the user-container, temporary-folder and companion-log environment
 * variables at it, and can write fixture profile databases into the container. Session puts the
 * edition and default-on masks into the environment, opens a bundle in the test host, loads and
 * describes the plug-in for the filter context, and creates one instance that tests drive by
 * setting values, reading properties and pressing buttons. Its state() method names fields for the
 * test registration, presses its update button at a given time and parses the reported State into
 * a map. The tests build Workspace before Session, so the environment is already set when the
 * bundle opens.
 */
#pragma once
// What the context tests share: a work folder per test, a user container filled by the profile
// fixture, a test bundle opened with given masks, and the State report of the test registration.

#include "celluvia/ofxhost/host.hpp"
#include "profile_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#ifndef CELLUVIA_TEST_WORK
#error "CELLUVIA_TEST_WORK names a folder in the build tree for test files"
#endif

namespace celluvia::ofx::test {

namespace fs = std::filesystem;

// The plug-in's identifier. Session uses it to look the plug-in up in the host, and Workspace uses
// it as the last folder of the container path.
inline constexpr const char* plugin_id = "com.celluvia.film_tavo.v5";
// Edition mask that Session puts into CELLUVIA_TEST_EDITION_MASK. Tests OR further bits into it,
// such as 0x40 or 0x20000, to open other editions.
inline constexpr int32_t shipped_edition = 0x139BF;

// A shell command's standard output and its wait status.
struct CommandOutput {
    std::string text;
    // Stays -1 when popen fails, so the caller sees a non-zero status even though no command ran.
    int status = -1;
};
// Runs the command through the shell and collects its standard output only; standard error is not
// captured.
inline CommandOutput run_command(const std::string& command)
{
    CommandOutput out;
    FILE* pipe = popen(command.c_str(), "r");
    // No process could be started: the text stays empty and the status stays -1.
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    // Reads in 4096-byte chunks until fread returns 0 at the end of the output, appending exactly
    // the n bytes read each time.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.text.append(buffer, n);
    // pclose waits for the command and returns its wait status, not the bare exit code; 0 still
    // means a normal exit with code 0.
    out.status = pclose(pipe);
    return out;
}

// The third argument 1 overwrites an existing value, so a later Session in the same process
// replaces the masks set by an earlier one.
inline void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
inline void clear_env(const char* name) { ::unsetenv(name); }

// One test's folder, emptied; its user container and temporary folder are set in the environment.
struct Workspace {
    // The test's own folder, <CELLUVIA_TEST_WORK>/<suite>.<test>; every other path here lies below
    // it.
    fs::path root;
    fs::path local;
    // local/celluvia/<plugin_id>. write_profiles puts the fixture databases here, and the tests
    // expect LUT paths under it.
    fs::path container;
    fs::path temp;
    // Collects what the companion programs write, such as their argument lists, and is handed to
    // them through CELLUVIA_TEST_APPS_LOG.
    fs::path apps_log;

    Workspace()
    {
        // Names the folder after the running test, so a Workspace can only be built inside a test
        // body.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // A '/' from a parameterised suite or test name would otherwise nest folders; for example
        // "P/Suite.Case/0" becomes "P_Suite.Case_0".
        for (char& c : name)
            if (c == '/')
                c = '_';
        root = fs::path(CELLUVIA_TEST_WORK) / name;
        // Removes whatever an earlier run left, so the container, temp and log folders start
        // empty. The emptiness checks in the companion tests depend on this.
        fs::remove_all(root);
        local = root / "local";
        container = local / "celluvia" / plugin_id;
        temp = root / "tmp";
        apps_log = root / "apps";
        // create_directories also makes every missing parent, including local.
        fs::create_directories(container);
        fs::create_directories(temp);
        fs::create_directories(apps_log);
        // Puts the user-local root inside the workspace, so the container resolves to the folder
        // made above.
        set_env("CELLUVIA_USER_LOCAL", local.string());
        // TEMP and TMPDIR both name the workspace temp folder, so temporary files land where the
        // tests check fs::is_empty(work.temp).
        set_env("TEMP", temp.string());
        set_env("TMPDIR", temp.string());
        set_env("CELLUVIA_TEST_APPS_LOG", apps_log.string());
        // The environment outlives each Workspace. Clearing these variables drops what an earlier
        // test in the same process set.
        clear_env("CELLUVIA_TEST_DOWNLOAD");
        clear_env("CELLUVIA_TEST_MODE_PROFILES");
        clear_env("CELLUVIA_TEST_EDITION_MASK");
        clear_env("CELLUVIA_TEST_DEFAULT_ON_MASK");
    }

    // The plug-in reads the profiles written below: their key (and no initial vector) in its settings.
    void use_profile_key() const
    {
        // The same key that write_profiles uses, 32 bytes of 0x42, written as 64 characters, two
        // per byte.
        std::string key;
        for (int i = 0; i < 32; ++i)
            key += "42";
        set_env("CELLUVIA_PROFILE_KEY", key);
        clear_env("CELLUVIA_PROFILE_IV");
    }

    // Options is taken by value, so the key set below never changes the caller's copy. Callers
    // reuse one Options object across several writes.
    void write_profiles(fixture::Options options) const
    {
        // Every fixture container is written with this key, whatever the caller put in options.
        // This keeps it matching use_profile_key.
        options.key.assign(32, 0x42);
        auto written = fixture::write_container(container.string(), options);
        // An ASSERT inside a void helper leaves only this method; the test still goes on after a
        // failed write.
        ASSERT_TRUE(written) << written.error().message();
    }
};

// A test bundle opened in our host with the masks given, and one instance of it.
struct Session {
    // Comes from the host and stays null when the bundle has no plug-in with plugin_id; in that
    // case no instance is created.
    std::unique_ptr<ofxhost::Host> host;
    ofxhost::Plugin* plugin = nullptr;
    std::unique_ptr<ofxhost::Instance> instance;
    // Passed to every instance that create() makes, including the ones made again on reload.
    ofxhost::Project project;

    // Default-on defaults to 0x100. Saved values are handed to the first instance as if they came
    // from a project.
    Session(const std::string& bundle, int32_t edition, int32_t default_on = 0x100,
            const std::map<std::string, ofxhost::Value>& saved = {}, ofxhost::HostOptions options = {},
            ofxhost::Project project = {})
        : project(project)
    {
        // Both masks go into the environment before the host is made, so the bundle opened next
        // runs with them.
        set_env("CELLUVIA_TEST_EDITION_MASK", std::to_string(edition));
        set_env("CELLUVIA_TEST_DEFAULT_ON_MASK", std::to_string(default_on));
        host = std::make_unique<ofxhost::Host>(options);
        auto opened = host->open(bundle);
        EXPECT_TRUE(opened) << bundle;
        plugin = host->plugin(plugin_id);
        // Without the plug-in the session stays empty: instance is null, and the accessors below
        // must not be used.
        if (plugin == nullptr)
            return;
        EXPECT_TRUE(plugin->load());
        EXPECT_TRUE(plugin->describe());
        EXPECT_TRUE(plugin->describe_in_context(kOfxImageEffectContextFilter));
        // Makes the first instance and fails the test if creation fails.
        create(saved);
    }

    ~Session()
    {
        // The instance goes before the host that made it.
        instance.reset();
        host.reset();
    }

    void create(const std::map<std::string, ofxhost::Value>& saved = {})
    {
        // Drops the old instance before asking for a new one, so two instances never exist
        // together. A failed creation leaves instance null.
        instance.reset();
        auto made = plugin->create_instance(kOfxImageEffectContextFilter, project, saved);
        ASSERT_TRUE(made) << made.error().message();
        instance = std::move(*made);
    }

    ofxhost::Param& param(const std::string& name)
    {
        // Throws instead of returning null, so a misspelt name fails loudly in text(), options(),
        // prop() and hint().
        ofxhost::Param* p = instance->param(name);
        if (p == nullptr)
            throw std::runtime_error("no parameter " + name);
        return *p;
    }
    // A Value is {numbers, text}: here one number and no text, and in set_text below no numbers
    // and only text.
    void set(const std::string& name, double value) { ASSERT_TRUE(instance->set_value(name, {{value}, {}})); }
    void set_text(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(instance->set_value(name, {{}, text}));
    }
    std::vector<double> numbers(const std::string& name, double time = 0)
    {
        auto v = instance->value(name, time);
        return v ? v->numbers : std::vector<double>{};
    }
    double number(const std::string& name, double time = 0)
    {
        auto v = instance->value(name, time);
        // Gives -12345.0 when the parameter has no value or no numbers. No test expects that
        // value.
        return v && !v->numbers.empty() ? v->numbers[0] : -12345.0;
    }
    // Reads the text at time 0 straight from the parameter, not through instance->value.
    std::string text(const std::string& name) { return param(name).value_at(0).text; }
    std::vector<std::string> options(const std::string& name)
    {
        return param(name).props().get_strings(kOfxParamPropChoiceOption);
    }
    int prop(const std::string& name, const char* property) { return param(name).props().get_int(property); }
    std::string hint(const std::string& name) { return param(name).props().get_string(kOfxParamPropHint); }
    // Fires the instance's change reaction for the parameter, the same way a pressed button would.
    void press(const std::string& name) { ASSERT_TRUE(instance->changed(name)); }

    // The State the contexts write at that time, as the test registration reports it.
    std::map<std::string, std::string> state(const std::string& fields, double time = 0)
    {
        std::map<std::string, std::string> values;
        // Tells the test registration which comma-separated fields to report.
        set_text("testStateFields", fields);
        // Cleared first, so the loop below can only find the report made by this press.
        host->clear_messages();
        // The time applies only to the press. It is reset to 0 afterwards so that later set and
        // number calls act at time 0.
        instance->set_time(time);
        press("testStateUpdate");
        instance->set_time(0);
        std::string report;
        // If more than one "state" message arrives, the last one wins.
        for (const auto& m : host->messages())
            if (m.id == "state")
                report = m.text;
        // Splits "name=value;" items into the map; for example "a=1;b=2;" gives {a: "1", b: "2"}.
        size_t start = 0;
        while (start < report.size()) {
            const size_t end = report.find(';', start);
            const std::string item = report.substr(start, end - start);
            const size_t eq = item.find('=');
            values[item.substr(0, eq)] = item.substr(eq + 1);
            start = end + 1;
        }
        return values;
    }
    // operator[] yields "" for a field the report does not contain, so a missing field reads as
    // empty.
    std::string state_field(const std::string& field, double time = 0) { return state(field, time)[field]; }
};

} // namespace celluvia::ofx::test
