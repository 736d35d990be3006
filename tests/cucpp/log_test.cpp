#include "celluvia/log.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

#include <pwd.h>
#include <sys/stat.h>

using namespace celluvia;
using namespace celluvia::test;

namespace {
const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [A-Z]+\] )";

namespace fs = std::filesystem;

// An id of no account on this machine, for renders of another account.
uid_t throwaway_id(uid_t from)
{
    while (::getpwuid(from))
        ++from;
    return from;
}

// What lies in a folder: a link's target, or a file's owner, mode and text.
std::map<std::string, std::string> folder_state(const std::string& folder)
{
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        struct stat info {};
        ::lstat(path.c_str(), &info);
        state[entry.path().filename().string()] =
            S_ISLNK(info.st_mode)  ? "link to " + fs::read_symlink(path).string()
            : !S_ISREG(info.st_mode) ? "no file"
                                     : std::to_string(info.st_uid) + " " + std::to_string(info.st_mode & 07777) + " " +
                                           read_file(path);
    }
    return state;
}

// Logs one line as the account `id` in a fresh process whose temporary folder is `folder`; the
// output is the file the process says it logs to.
ChildResult log_as(uid_t id, const std::string& folder, const std::string& text, const std::string& logfile = {})
{
    std::vector<std::string> env{"TEMP=."}; // entered first: the account need not reach it from the root
    if (!logfile.empty())
        env.push_back("CELLUVIA_LOGFILE=" + logfile);
    return run_probe({"log-as", std::to_string(id), folder, text}, env);
}
}

TEST(Log, TimeStampIsUtc)
{
    EXPECT_EQ(log_timestamp(0), "1970-01-01 00:00:00 GMT");
    EXPECT_EQ(log_timestamp(1700000000), "2023-11-14 22:13:20 GMT");
    const time_t before = std::time(nullptr);
    const time_t now = log_now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, std::time(nullptr));
}

TEST(Log, PathIsChosenFromTheEnvironmentAtLoad)
{
    struct Case { std::vector<std::string> env; std::string path; };
    const Case cases[] = {
        {{"CELLUVIA_LOGFILE=/logs/a b.txt", "TEMP=/t"}, "/logs/a b.txt"},
        {{"CELLUVIA_LOGFILE=", "TEMP=/t"}, "/t/CelluviaPluginLog.txt"},
        {{"TEMP=/t/"}, "/t//CelluviaPluginLog.txt"},
        {{"TEMP=", "TMPDIR=/u"}, "/u/CelluviaPluginLog.txt"},
        {{}, "/tmp/CelluviaPluginLog.txt"},
    };
    for (const auto& c : cases) {
        const auto result = run_probe({"log-path"}, c.env);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.path + "\n");
    }
}

TEST(Log, LinesAreAppendedInTheirFormat)
{
    ScratchDir scratch;
    const std::string path = scratch / "log.txt";
    write_file(path, "earlier line\n");
    ASSERT_EQ(run_probe({"log-info", "two\nparts %d"}, {"CELLUVIA_LOGFILE=" + path}).status, 0);
    ASSERT_EQ(run_probe({"log-threads", "1", "1"}, {"CELLUVIA_LOGFILE=" + path}).status, 0);
    const std::string text = read_file(path);
    // A text with a newline is written as it is; the format's own % signs stay text.
    EXPECT_TRUE(std::regex_match(text, std::regex("earlier line\n" + stamp + "INFO: two\nparts %d\n" + stamp +
                                                  "ERROR : thread 0 line 0\n")))
        << text;
}

TEST(Log, DisabledErrorDoesNotOpenTheFile)
{
    ScratchDir scratch;
    const std::string path = scratch / "log.txt";
    ASSERT_EQ(run_probe({"log-disabled"}, {"CELLUVIA_LOGFILE=" + path}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Log, FailedOpenIsRetriedByTheNextCall)
{
    ScratchDir scratch;
    const std::string folder = scratch / "later";
    ASSERT_EQ(run_probe({"log-retry", folder}, {"CELLUVIA_LOGFILE=" + folder + "/log.txt"}).status, 0);
    const auto lines = split_lines(read_file(folder + "/log.txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "INFO: second")));
}

TEST(Log, ThreadsLoggingTogetherOpenTheFileOnceAndKeepEveryLine)
{
    ScratchDir scratch;
    const std::string path = scratch / "log.txt";
    const int threads = 8, lines_each = 250;
    const auto result = run_probe({"log-threads", std::to_string(threads), std::to_string(lines_each)},
                                  {"CELLUVIA_LOGFILE=" + path});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "1\n"); // one descriptor open on the log file
    const std::regex line_form(stamp + R"(ERROR : thread (\d+) line (\d+))");
    std::set<std::pair<int, int>> seen;
    const auto lines = split_lines(read_file(path));
    EXPECT_EQ(lines.size(), static_cast<size_t>(threads * lines_each));
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
        seen.emplace(std::stoi(m[1]), std::stoi(m[2]));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * lines_each));
}

TEST(Log, NamesPlantedInTheFolderNeverTakeTheLines)
{
    const uid_t me = ::geteuid();
    const uid_t other = throwaway_id(3900000);
    const std::string own = "CelluviaPluginLog-" + std::to_string(me) + ".txt";
    const auto link = [](const char* name, const char* target) {
        return [=](const std::string& folder) { fs::create_symlink(target, folder + "/" + name); };
    };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        std::string logfile; // CELLUVIA_LOGFILE; empty: the default name in the temporary folder
        std::string written; // the file that gets the line; empty: none
        std::string why;     // when none: why nothing could be logged, as the plug-in's texts say
    };
    const auto hard_link = [](const char* name) {
        return [=](const std::string& folder) { fs::create_hard_link(folder + "/target.txt", folder + "/" + name); };
    };
    const Case cases[] = {
        {"nothing planted", [](const std::string&) {}, "", "CelluviaPluginLog.txt", {}},
        {"a link at the default name", link("CelluviaPluginLog.txt", "target.txt"), "", own, {}},
        {"a dangling link at the default name", link("CelluviaPluginLog.txt", "made.txt"), "", own, {}},
        // Opened for writing, a pipe without a reader would hold the render for good.
        {"a pipe at the default name",
         [](const std::string& folder) { ASSERT_EQ(::mkfifo((folder + "/CelluviaPluginLog.txt").c_str(), 0600), 0); },
         "", own, {}},
        {"another account's file at the default name",
         [&](const std::string& folder) {
             const std::string path = folder + "/CelluviaPluginLog.txt";
             write_file(path, "their line\n");
             ASSERT_EQ(::chown(path.c_str(), other, other), 0);
             ::chmod(path.c_str(), 0644);
         },
         "", own, {}},
        // Another name of a file may be one that another account reads.
        {"a hard link at the default name", hard_link("CelluviaPluginLog.txt"), "", own, {}},
        {"links at the default and the own name",
         [&](const std::string& folder) {
             link("CelluviaPluginLog.txt", "target.txt")(folder);
             link(own.c_str(), "target.txt")(folder);
         },
         "", "", "./CelluviaPluginLog.txt is a symbolic link; ./" + own + " is a symbolic link"},
        {"CELLUVIA_LOGFILE naming a link", link("chosen.txt", "target.txt"), "chosen.txt", "",
         "chosen.txt is a symbolic link"},
        {"CELLUVIA_LOGFILE naming a hard link", hard_link("chosen.txt"), "chosen.txt", "",
         "chosen.txt has more than one name"},
        {"CELLUVIA_LOGFILE naming a new file", [](const std::string&) {}, "chosen.txt", "chosen.txt", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (me != 0 && std::string(c.what).starts_with("another account"))
            continue; // only root can give a file to another account
        ScratchDir scratch;
        write_file(scratch / "target.txt", "kept\n");
        c.plant(scratch.path());
        auto before = folder_state(scratch.path());
        const auto logged = log_as(me, scratch.path(), "line of the render", c.logfile);
        EXPECT_EQ(logged.status, 0);
        auto after = folder_state(scratch.path());
        // What the plug-in's texts tell the user: the file written, or why there is none.
        EXPECT_EQ(logged.out, c.written.empty()
                                  ? "nothing could be logged to say why: " + c.why + "\n"
                                  : "the log " + std::string(c.logfile.empty() ? "./" : "") + c.written + " says why\n");
        if (!c.written.empty()) {
            // A file of its own, made for the render: this account's, readable by no other.
            const bool made = after.count(c.written) && !before.count(c.written);
            EXPECT_TRUE(made) << c.written;
            const std::regex form(std::to_string(me) + " 384 " + stamp + "INFO: line of the render\n");
            EXPECT_TRUE(made && std::regex_match(after[c.written], form)) << after[c.written];
            after.erase(c.written);
        }
        EXPECT_EQ(after, before); // every link, its target and the other account's file as they were
    }
}

TEST(Log, TwoAccountsRenderingOnOneMachineBothLog)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can render as other accounts";
    ScratchDir scratch;
    fs::permissions(scratch.path(), static_cast<fs::perms>(01777)); // shared like /tmp
    const uid_t first = throwaway_id(3900100), second = throwaway_id(first + 1);
    ASSERT_EQ(log_as(first, scratch.path(), "first account").status, 0);
    ASSERT_EQ(log_as(0, scratch.path(), "root").status, 0);
    ASSERT_EQ(log_as(second, scratch.path(), "second account").status, 0);
    ASSERT_EQ(log_as(first, scratch.path(), "first account again").status, 0);
    const auto state = folder_state(scratch.path());
    const std::map<std::string, std::string> expected{
        {"CelluviaPluginLog.txt",
         std::to_string(first) + " 384 " + stamp + "INFO: first account\n" + stamp + "INFO: first account again\n"},
        {"CelluviaPluginLog-0.txt", "0 384 " + stamp + "INFO: root\n"},
        {"CelluviaPluginLog-" + std::to_string(second) + ".txt",
         std::to_string(second) + " 384 " + stamp + "INFO: second account\n"},
    };
    ASSERT_EQ(state.size(), expected.size());
    for (const auto& [name, form] : expected) {
        ASSERT_TRUE(state.count(name)) << name;
        EXPECT_TRUE(std::regex_match(state.at(name), std::regex(form))) << name << ": " << state.at(name);
    }
}
