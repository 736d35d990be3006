#include "celluvia/log.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace celluvia;
using namespace celluvia::test;

namespace {
const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [A-Z]+\] )";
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
