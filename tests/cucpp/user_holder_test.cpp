/*
 * Runs a probe program through run_probe with a chosen environment and checks the key=value lines
 * it prints about a user container: its folder, name, flags, id and user name, plus what the run
 * writes to the log file. The folder is expected under the first usable base among
 * CELLUVIA_USER_LOCAL, an absolute XDG_DATA_HOME, HOME/.local/share and the password entry's
 * home/.local/share. The helpers parse that output and read the real account's name and home from
 * the password database, so expectations match the machine running the tests. Cases run with
 * CELLUVIA_FAKE_ACCOUNT_PROBE get their account's entry from the test instead: set by
 * CELLUVIA_TEST_ACCOUNT_HOME, or absent.
 */
#include "celluvia/hash.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <pwd.h>

using namespace celluvia;
using namespace celluvia::test;

namespace {

// Plugin id passed to the "user" probe; the tests expect it back as the container name and as the
// last part of the folder.
const std::string plugin_id = "com.celluvia.film_tavo.v5";

// Keeps only lines that hold '='; the key is the text before the first '=', so "a=b=c" maps "a" to
// "b=c", and a repeated key keeps its last value.
std::map<std::string, std::string> parse(const std::string& out)
{
    std::map<std::string, std::string> fields;
    for (const auto& line : split_lines(out))
        if (auto eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

std::string own_account_name()
{
    const passwd* entry = ::getpwuid(::geteuid());
    // Gives an empty name when the effective user has no password entry.
    return entry ? entry->pw_name : "";
}

std::string own_home_folder()
{
    // Uses the reentrant lookup with a 65536-byte buffer for the entry's strings, and returns
    // empty on a lookup error, no entry, or an entry without a home folder.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(1 << 16);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

} // namespace

TEST(UserHolder, ContainerFolderFollowsTheLocalFolderChoice)
{
    ScratchDir scratch;
    // Each base folder lies inside the scratch folder, so the folders the probe makes are removed
    // with it.
    const std::string local = scratch / "local", xdg = scratch / "xdg", home = scratch / "home";
    struct Case { std::vector<std::string> env; std::string local; };
    const Case cases[] = {
        {{"CELLUVIA_USER_LOCAL=" + local, "XDG_DATA_HOME=" + xdg, "HOME=" + home}, local},
        {{"CELLUVIA_USER_LOCAL=", "XDG_DATA_HOME=" + xdg, "HOME=" + home}, xdg},
        {{"XDG_DATA_HOME=", "HOME=" + home}, home + "/.local/share"},
        {{"XDG_DATA_HOME=relative/data", "HOME=" + home}, home + "/.local/share"},
    };
    for (const auto& c : cases) {
        auto env = c.env;
        // Every run appends to one log file, which is checked once after the loop.
        env.push_back("CELLUVIA_LOGFILE=" + (scratch / "log.txt"));
        const auto result = run_probe({"user", plugin_id}, env);
        ASSERT_EQ(result.status, 0) << result.out;
        const auto fields = parse(result.out);
        // For example, the first case gives <scratch>/local/celluvia/com.celluvia.film_tavo.v5.
        const std::string dir = c.local + "/celluvia/" + plugin_id;
        EXPECT_EQ(fields.at("dir"), dir);
        EXPECT_EQ(fields.at("name"), plugin_id);
        EXPECT_EQ(fields.at("flags"), "12");
        // The probe must also have made the folder on disk, not only computed its path.
        EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
    }
    // Every folder was new or already there: nothing went wrong, so nothing was logged.
    EXPECT_EQ(read_file(scratch / "log.txt"), "");
}

// Without HOME, or with it empty or the file-system root, the home folder of the account's password
// entry takes its place. The folder is only computed, so nothing is made in the real home.
TEST(UserHolder, LocalFolderWithoutHomeIsBelowTheAccountsHomeFolder)
{
    const std::string home = own_home_folder();
    ASSERT_FALSE(home.empty());
    // The expected folders are built by appending to this home, so it must be an absolute path.
    ASSERT_EQ(home.front(), '/');
    struct Case { std::vector<std::string> env; std::string local; };
    const Case cases[] = {
        {{}, home + "/.local/share"},
        {{"XDG_DATA_HOME=/data/xdg"}, "/data/xdg"},
        {{"XDG_DATA_HOME=relative/data"}, home + "/.local/share"},
        {{"CELLUVIA_USER_LOCAL=", "XDG_DATA_HOME=", "HOME="}, home + "/.local/share"},
        {{"HOME=/somewhere/else"}, "/somewhere/else/.local/share"},
        {{"HOME=/"}, home + "/.local/share"},
        {{"HOME=/home/.."}, home + "/.local/share"},
        {{"XDG_DATA_HOME=/", "HOME=/somewhere/else"}, "/somewhere/else/.local/share"},
        {{"XDG_DATA_HOME=/", "HOME=/"}, home + "/.local/share"},
    };
    for (const auto& c : cases) {
        // "local-folder" takes no plugin id and prints only the chosen base folder.
        const auto result = run_probe({"local-folder"}, c.env);
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(result.out, "local=" + c.local + "\n") << ::testing::PrintToString(c.env);
    }
}

// A password entry without a home folder, or with a relative one or the file-system root, gives none.
TEST(UserHolder, AccountsHomeFolderCountsOnlyWhenItIsAFolderBelowTheRoot)
{
    struct Case { std::vector<std::string> env; std::string local; };
    // A trailing slash is dropped ("/home/fake/" gives "/home/fake/.local/share"); the remaining
    // cases give no base at all, even with HOME=/ and XDG_DATA_HOME=// in the last one.
    const Case cases[] = {
        {{"CELLUVIA_TEST_ACCOUNT_HOME=/home/fake"}, "/home/fake/.local/share"},
        {{"CELLUVIA_TEST_ACCOUNT_HOME=/home/fake/"}, "/home/fake/.local/share"},
        {{}, ""},
        {{"CELLUVIA_TEST_ACCOUNT_HOME="}, ""},
        {{"CELLUVIA_TEST_ACCOUNT_HOME=home/fake"}, ""},
        {{"CELLUVIA_TEST_ACCOUNT_HOME=/"}, ""},
        {{"CELLUVIA_TEST_ACCOUNT_HOME=/home/.."}, ""},
        {{"CELLUVIA_TEST_ACCOUNT_HOME=/", "HOME=/", "XDG_DATA_HOME=//"}, ""},
    };
    for (const auto& c : cases) {
        // The fake-account probe takes the entry's home from CELLUVIA_TEST_ACCOUNT_HOME, and with
        // it unset the account has none.
        const auto result = run_probe({"local-folder"}, c.env, CELLUVIA_FAKE_ACCOUNT_PROBE);
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(result.out, "local=" + c.local + "\n") << ::testing::PrintToString(c.env);
    }
}

TEST(UserHolder, NoLocalFolderFailsClearlyAndNeverUsesTheRoot)
{
    ScratchDir scratch;
    // An account without a password entry, so that no home folder stands in for HOME.
    const auto result = run_probe({"user", "cucpp-no-local-folder"},
                                  {"CELLUVIA_LOGFILE=" + (scratch / "log.txt"), "CELLUVIA_USER_LOCAL=", "HOME="},
                                  CELLUVIA_FAKE_ACCOUNT_PROBE);
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.out.find("error=UserPosix container storage cucpp-no-local-folder could not be located"),
              std::string::npos)
        << result.out;
    // With no base folder, joining the path onto an empty base would point below the root; the
    // probe must not create that folder.
    EXPECT_FALSE(std::filesystem::exists("/celluvia/cucpp-no-local-folder"));
    EXPECT_NE(read_file(scratch / "log.txt").find("ERROR : UserPosix container storage cucpp-no-local-folder"),
              std::string::npos);
}

TEST(UserHolder, FolderThatCannotBeMadeIsLoggedAndTheContainerStaysUsable)
{
    ScratchDir scratch;
    write_file(scratch / "file", "x");
    const std::string dir = (scratch / "file") + "/celluvia/" + plugin_id;
    const auto result = run_probe({"user", plugin_id},
                                  {"CELLUVIA_LOGFILE=" + (scratch / "log.txt"), "CELLUVIA_USER_LOCAL=" + (scratch / "file")});
    ASSERT_EQ(result.status, 0) << result.out;
    // Even though creation failed, the probe exits with status 0 and still reports the path it
    // would have used.
    EXPECT_EQ(parse(result.out).at("dir"), dir);
    const auto lines = split_lines(read_file(scratch / "log.txt"));
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected = "ERROR : UserWin container storage " + dir + " could not be created: Not a directory";
    // Compares only the text after the first "] ", skipping the log line's prefix.
    EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2), expected);
}

TEST(UserHolder, UserIdIsTheDecimalHashOfTheAccountName)
{
    ScratchDir scratch;
    // USERNAME names another account, so the id shows whether the environment was consulted.
    const auto result = run_probe({"user", plugin_id}, {"CELLUVIA_USER_LOCAL=" + scratch.path(), "USERNAME=someone-else"});
    ASSERT_EQ(result.status, 0) << result.out;
    const auto fields = parse(result.out);
    // The password entry comes before the environment.
    EXPECT_EQ(fields.at("id"), std::to_string(fnv1a_64(own_account_name())));
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    const std::string gecos = entry->pw_gecos ? entry->pw_gecos : "";
    // The user field is the GECOS field up to its first comma, so "Full Name,Office" gives "Full
    // Name".
    EXPECT_EQ(fields.at("user"), gecos.substr(0, gecos.find(',')));
}

// The stand-in password lookup gives the account no entry.
TEST(UserHolder, AccountWithoutPasswordEntryFallsBackToTheEnvironment)
{
    ScratchDir scratch;
    struct Case { std::vector<std::string> env; std::string account; };
    // USERNAME comes before USER, an empty USERNAME counts as unset, and with neither the name
    // "unnamed person" is hashed.
    const Case cases[] = {
        {{"USERNAME=alice", "USER=bob"}, "alice"},
        {{"USERNAME=", "USER=bob"}, "bob"},
        {{}, "unnamed person"},
    };
    for (const auto& c : cases) {
        auto env = c.env;
        env.push_back("CELLUVIA_USER_LOCAL=" + scratch.path());
        const auto result = run_probe({"user", plugin_id}, env, CELLUVIA_FAKE_ACCOUNT_PROBE);
        ASSERT_EQ(result.status, 0) << result.out;
        const auto fields = parse(result.out);
        EXPECT_EQ(fields.at("id"), std::to_string(fnv1a_64(c.account))) << c.account;
        EXPECT_EQ(fields.at("user"), "");
    }
}
