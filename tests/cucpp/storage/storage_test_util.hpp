#pragma once

#include "celluvia/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace storage_test {

namespace fs = std::filesystem;

// A fresh folder per test.
inline fs::path fresh_dir()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    auto dir = fs::path(testing::TempDir()) / (std::string("storage_") + info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline std::string log_text()
{
    std::ifstream in(celluvia::log_file_path());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the log gained since the mark was taken.
class LogMark {
public:
    LogMark() : size_(log_text().size()) {}
    std::string added() const
    {
        auto text = log_text();
        return text.size() > size_ ? text.substr(size_) : std::string();
    }

private:
    size_t size_;
};

// Runs `reads(dir)` on a container without the database `file_name`: first with no file, then with the
// empty file an earlier read left there. Reading logs nothing of the folder and makes no file.
template <typename Reads>
void read_without_a_database(const std::string& file_name, Reads&& reads)
{
    for (const bool empty_file : {false, true}) {
        SCOPED_TRACE(empty_file ? "an empty file" : "no file");
        const auto dir = fresh_dir();
        const auto file = dir / file_name;
        if (empty_file) std::ofstream{file};
        LogMark mark;
        reads(dir);
        // Other test processes share the log: look for this folder only.
        EXPECT_EQ(mark.added().find(dir.string()), std::string::npos) << mark.added();
        EXPECT_EQ(mark.added().find("no such table"), std::string::npos) << mark.added();
        EXPECT_EQ(fs::exists(file), empty_file);
        if (empty_file) {
            EXPECT_EQ(fs::file_size(file), 0u);
        }
    }
}

} // namespace storage_test
