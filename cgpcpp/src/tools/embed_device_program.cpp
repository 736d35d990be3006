// Build tool: turns a device program's top file into one text (quoted includes expanded in place,
// each file once, line markers kept) and writes it as a C++ source that defines the text with its
// terminating zero and its length, under a given symbol name.
//
// embed_device_program --top FILE --name SYMBOL --source-out FILE.cpp [--text-out FILE.cl]
//                      [--depfile FILE.d] [--root DIR] [--skip TEXT] [--export] [-I DIR]...

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path top;
    std::string name;
    fs::path source_out;
    fs::path text_out;
    fs::path depfile;
    fs::path root;
    std::vector<std::string> skip;
    std::vector<fs::path> include_dirs;
    bool export_symbols = false;
};

struct Expander {
    const Options& options;
    std::set<fs::path> seen;
    std::vector<fs::path> dependencies;
    std::ostringstream out;

    std::string display_name(const fs::path& file) const
    {
        if (!options.root.empty()) {
            auto relative = file.lexically_relative(options.root);
            if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
        }
        return file.generic_string();
    }

    bool skipped(const std::string& include) const
    {
        for (const auto& s : options.skip)
            if (include.find(s) != std::string::npos) return true;
        return false;
    }

    fs::path resolve(const fs::path& from, const std::string& include) const
    {
        fs::path candidate = from.parent_path() / include;
        if (fs::exists(candidate)) return fs::weakly_canonical(candidate);
        for (const auto& dir : options.include_dirs) {
            candidate = dir / include;
            if (fs::exists(candidate)) return fs::weakly_canonical(candidate);
        }
        return {};
    }

    // Returns the quoted name of an '#include "x"' line, or empty.
    static std::string quoted_include(const std::string& line)
    {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] != '#') return {};
        i = line.find_first_not_of(" \t", i + 1);
        if (i == std::string::npos || line.compare(i, 7, "include") != 0) return {};
        i = line.find_first_not_of(" \t", i + 7);
        if (i == std::string::npos || line[i] != '"') return {};
        size_t end = line.find('"', i + 1);
        if (end == std::string::npos) return {};
        return line.substr(i + 1, end - i - 1);
    }

    static bool pragma_once(const std::string& line)
    {
        std::istringstream words(line);
        std::string a, b;
        words >> a;
        if (a == "#") words >> a, a = "#" + a;
        words >> b;
        return a == "#pragma" && b == "once";
    }

    bool expand(const fs::path& file)
    {
        if (!seen.insert(file).second) return true;
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "embed_device_program: cannot read " << file << "\n";
            return false;
        }
        dependencies.push_back(file);
        const std::string name = display_name(file);
        out << "# 1 \"" << name << "\"\n";
        std::string line;
        size_t number = 0;
        while (std::getline(in, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (pragma_once(line)) {
                out << "\n";
                continue;
            }
            const std::string include = quoted_include(line);
            if (include.empty() || skipped(include)) {
                out << line << "\n";
                continue;
            }
            const fs::path target = resolve(file, include);
            if (target.empty()) {
                std::cerr << name << ":" << number << ": cannot find include \"" << include << "\"\n";
                return false;
            }
            if (!expand(target)) return false;
            out << "# " << number + 1 << " \"" << name << "\"\n";
        }
        return true;
    }
};

bool write_if_changed(const fs::path& path, const std::string& text)
{
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == text) return true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string make_source(const Options& options, const std::string& text)
{
    std::ostringstream out;
    const char* visibility = options.export_symbols ? "__attribute__((visibility(\"default\"))) " : "";
    out << "// Generated from " << options.top.filename().generic_string() << "; do not edit.\n"
        << "#include <cstdint>\n\n"
        << "extern \"C\" {\n"
        << visibility << "extern const char " << options.name << "[" << text.size() + 1 << "] = {";
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 20 == 0) out << "\n";
        out << static_cast<int>(static_cast<unsigned char>(text[i])) << ",";
    }
    out << "0\n};\n"
        << visibility << "extern const uint32_t " << options.name << "_len = " << text.size() << "u;\n"
        << "}\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--top") options.top = fs::weakly_canonical(next());
        else if (arg == "--name") options.name = next();
        else if (arg == "--source-out") options.source_out = next();
        else if (arg == "--text-out") options.text_out = next();
        else if (arg == "--depfile") options.depfile = next();
        else if (arg == "--root") options.root = fs::weakly_canonical(next());
        else if (arg == "--skip") options.skip.push_back(next());
        else if (arg == "--export") options.export_symbols = true;
        else if (arg == "-I") options.include_dirs.push_back(fs::weakly_canonical(next()));
        else {
            std::cerr << "embed_device_program: unknown argument " << arg << "\n";
            return 2;
        }
    }
    if (options.top.empty() || options.name.empty() || options.source_out.empty()) {
        std::cerr << "embed_device_program: --top, --name and --source-out are required\n";
        return 2;
    }

    Expander expander{options, {}, {}, {}};
    if (!expander.expand(options.top)) return 1;
    const std::string text = expander.out.str();

    if (!write_if_changed(options.source_out, make_source(options, text))) return 1;
    if (!options.text_out.empty() && !write_if_changed(options.text_out, text)) return 1;
    if (!options.depfile.empty()) {
        std::ostringstream dep;
        // Every output is a target: build tools match the depfile against their first output.
        dep << options.source_out.generic_string();
        if (!options.text_out.empty()) dep << " " << options.text_out.generic_string();
        dep << ":";
        for (const auto& d : expander.dependencies) dep << " \\\n  " << d.generic_string();
        dep << "\n";
        if (!write_if_changed(options.depfile, dep.str())) return 1;
    }
    return 0;
}
