// The plug-in's device program as this test embeds it: it must build on strict compilers, so no
// name of it may be one that an OpenCL C version or a common extension makes a keyword.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

extern "C" const char celluvia_device_program[];
extern "C" const uint32_t celluvia_device_program_len;

namespace {

// The identifiers of a device program text, outside comments and string or character literals.
std::set<std::string> identifiers(std::string_view text)
{
    std::set<std::string> names;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i + 2);
            if (i != std::string_view::npos) i += 2;
        } else if (c == '"' || c == '\'') {
            for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (word(c)) {
            const size_t start = i;
            while (i < text.size() && word(text[i])) ++i;
            // Numbers such as 1e5f are no names.
            if (!std::isdigit(static_cast<unsigned char>(c))) names.emplace(text.substr(start, i - start));
        } else {
            ++i;
        }
        if (i == std::string_view::npos) break;
    }
    return names;
}

TEST(DeviceProgram, UsesNoNameThatACompilerReserves)
{
    const std::string_view program(celluvia_device_program, celluvia_device_program_len);
    const std::set<std::string> names = identifiers(program);
    // The scan sees the program's own names; the comments, which name channels, are passed over.
    ASSERT_TRUE(names.count("kernel_buffer_to_texture"));
    ASSERT_TRUE(names.count("image_to_one_channel"));

    const struct {
        const char* word;
        const char* reserved_by;
    } reserved[] = {
        {"channel", "Intel's FPGA compiler (channels extension)"},
        {"pipe", "OpenCL C 2.0"},
        {"generic", "OpenCL C 2.0 (address space)"},
    };
    for (const auto& r : reserved)
        EXPECT_EQ(names.count(r.word), 0u) << "the device program uses '" << r.word << "', a keyword of "
                                           << r.reserved_by;
}

} // namespace
