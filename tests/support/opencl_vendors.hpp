#pragma once
// Folders of OpenCL driver vendor files, so that a test sees a machine laid out as users' are: the
// machine's own drivers, the stub driver (CELLUVIA_STUB_ICD, the test driver's path; its one platform
// has no device, or fails as CELLUVIA_STUB_ICD_FAULT says), both, or none. The driver loader reads
// OCL_ICD_VENDORS once per process: set it, and the fault, in a child process before its first
// OpenCL call.

#include <filesystem>
#include <fstream>
#include <string>

namespace celluvia::test {

struct OpenCLVendors {
    bool machine = false; // the machine's own drivers
    bool stub = false;    // the stub driver
};

// Makes (anew) the folder `dir` holding the vendor files asked for and returns its path.
inline std::string opencl_vendor_folder(const std::filesystem::path& dir, OpenCLVendors vendors)
{
    namespace fs = std::filesystem;
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::error_code ec;
    if (vendors.machine)
        for (const auto& entry : fs::directory_iterator("/etc/OpenCL/vendors", ec))
            if (entry.path().extension() == ".icd") fs::copy_file(entry.path(), dir / entry.path().filename());
    if (vendors.stub) std::ofstream(dir / "celluvia-stub.icd") << CELLUVIA_STUB_ICD << "\n";
    return dir.string();
}

} // namespace celluvia::test
