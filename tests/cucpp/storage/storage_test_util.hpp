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

} // namespace storage_test
