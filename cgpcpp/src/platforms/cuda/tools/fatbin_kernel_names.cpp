// Lists the kernel entry names of an uncompressed fatbin (or of a single cubin), one per line,
// sorted and unique. The build compares them with the OpenCL program's kernel names.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t fatbin_magic = 0xBA55ED50u;
constexpr uint16_t entry_kind_elf = 2;
constexpr uint8_t cuda_entry_flag = 0x10; // st_other bit of kernel entry functions

// Reads a T at offset by memcpy, so unaligned offsets work; testing offset > size first keeps size
// - offset from wrapping, and any read past the end throws.
template <class T>
T read_at(const std::vector<uint8_t>& data, size_t offset)
{
    if (offset > data.size() || data.size() - offset < sizeof(T))
        throw std::runtime_error("truncated file");
    T value;
    std::memcpy(&value, data.data() + offset, sizeof(T));
    return value;
}

// The fields this tool uses from one 64-bit ELF section header.
struct ElfSection {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint64_t entry_size;
};

// Adds each global function symbol with the kernel-entry bit in st_other from the ELF image at
// base; every read is bounded by the whole file through read_at.
void collect_elf_kernels(const std::vector<uint8_t>& data, size_t base, size_t length, std::set<std::string>& names)
{
    if (length < 64 || std::memcmp(data.data() + base, "\x7f" "ELF", 4) != 0)
        throw std::runtime_error("device image is not an ELF file (compressed fatbin?)");
    // Byte 4 is the ELF class; 2 means 64-bit, whose layout the offsets below assume.
    if (data[base + 4] != 2)
        throw std::runtime_error("device image is not a 64-bit ELF file");
    // Section header table offset, entry size and count, from the 64-bit ELF header; the offset
    // counts from base.
    const auto section_offset = read_at<uint64_t>(data, base + 0x28);
    const auto section_entry = read_at<uint16_t>(data, base + 0x3A);
    const auto section_count = read_at<uint16_t>(data, base + 0x3C);
    std::vector<ElfSection> sections;
    for (size_t i = 0; i < section_count; ++i) {
        const size_t at = base + section_offset + i * section_entry;
        // sh_name, sh_type, sh_offset, sh_size, sh_link and sh_entsize, at their 64-bit offsets.
        sections.push_back({read_at<uint32_t>(data, at), read_at<uint32_t>(data, at + 4), read_at<uint64_t>(data, at + 0x18),
                            read_at<uint64_t>(data, at + 0x20), read_at<uint32_t>(data, at + 0x28),
                            read_at<uint64_t>(data, at + 0x38)});
    }
    for (const ElfSection& symtab : sections) {
        // Only symbol tables whose entries are at least as large as a 64-bit symbol (24 bytes) and
        // whose string table link is valid are read.
        if (symtab.type != 2 /* SHT_SYMTAB */ || symtab.entry_size < 24 || symtab.link >= sections.size())
            continue;
        const ElfSection& strings = sections[symtab.link];
        // Stops before a partial trailing entry: size 100 with entry size 24 reads four entries.
        for (uint64_t s = 0; s + symtab.entry_size <= symtab.size; s += symtab.entry_size) {
            const size_t at = base + symtab.offset + s;
            const auto name = read_at<uint32_t>(data, at);
            const auto info = read_at<uint8_t>(data, at + 4);
            const auto other = read_at<uint8_t>(data, at + 5);
            const bool function = (info & 0xF) == 2;   // STT_FUNC
            const bool global = (info >> 4) == 1;      // STB_GLOBAL
            if (!function || !global || !(other & cuda_entry_flag))
                continue;
            // The name is an offset into the linked string table.
            const size_t text = base + strings.offset + name;
            if (text >= data.size())
                throw std::runtime_error("symbol name outside the file");
            const char* begin = reinterpret_cast<const char*>(data.data() + text);
            // strnlen stops at the file's end when the name has no terminator.
            names.insert(std::string(begin, strnlen(begin, data.size() - text)));
        }
    }
}

// A file starting with the ELF magic is a single cubin; anything else must be a fatbin whose ELF
// entries are all scanned, the set keeping names sorted and unique.
std::set<std::string> kernel_names(const std::vector<uint8_t>& data)
{
    std::set<std::string> names;
    if (data.size() >= 4 && std::memcmp(data.data(), "\x7f" "ELF", 4) == 0) {
        collect_elf_kernels(data, 0, data.size(), names);
        return names;
    }
    if (read_at<uint32_t>(data, 0) != fatbin_magic)
        throw std::runtime_error("not a fatbin file");
    const auto header_size = read_at<uint16_t>(data, 6);
    const auto fat_size = read_at<uint64_t>(data, 8);
    size_t at = header_size;
    // Entries run from the header's end for the declared size, clamped to the file.
    const size_t end = std::min<size_t>(data.size(), header_size + fat_size);
    bool any_elf = false;
    while (at + 16 <= end) {
        const auto kind = read_at<uint16_t>(data, at);
        const auto entry_header = read_at<uint32_t>(data, at + 4);
        const auto payload = read_at<uint64_t>(data, at + 8);
        // An entry header of zero would not advance at, so the walk stops there.
        if (entry_header == 0)
            break;
        if (kind == entry_kind_elf) {
            collect_elf_kernels(data, at + entry_header, payload, names);
            any_elf = true;
        }
        // The next entry follows this one's header and payload.
        at += entry_header + payload;
    }
    if (!any_elf)
        throw std::runtime_error("fatbin holds no device image");
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit status 2 for wrong usage, 1 for an unreadable or invalid file.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FATBIN\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    try {
        for (const std::string& name : kernel_names(data))
            std::printf("%s\n", name.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
