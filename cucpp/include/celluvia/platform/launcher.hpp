#pragma once
// Starts a companion program, waits until it has ended, then calls an optional callback.

#include "celluvia/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace celluvia::platform {

class LauncherProtocol {
public:
    // 502 (empty message) when the program is not readable; the old path is kept.
    virtual Error set_path(const std::string& path) = 0;
    virtual void set_arguments(const std::vector<std::string>& arguments) = 0;
    // Blocks until the child has ended; 500 when it cannot be started.
    virtual Error run() = 0;
    // Called with (process id, 0) after the child has ended, or (-1, -1) when it could not start.
    virtual void set_callback(std::function<void(int, int)> callback) = 0;
    // The child gets this open descriptor as its descriptor 3 (-1: none), the one it gets beyond
    // standard input, output and error: what the child must hold for as long as it runs, as a lock.
    virtual void keep_descriptor(int fd) = 0;
    virtual int32_t get_status() const = 0;
    virtual ~LauncherProtocol() = default;
};

namespace posix {

// posix_spawn with an argument vector: no shell, so arguments reach the child exactly as given.
class Launcher : public LauncherProtocol {
public:
    Error set_path(const std::string& path) override;
    void set_arguments(const std::vector<std::string>& arguments) override;
    Error run() override;
    void set_callback(std::function<void(int, int)> callback) override;
    void keep_descriptor(int fd) override { kept_ = fd; }
    int32_t get_status() const override { return status_; }

private:
    std::string path_;
    std::vector<std::string> arguments_;
    // The arguments as a quoted command-line tail; it only names the program in error texts.
    std::string command_tail_;
    int32_t status_ = -1;
    int kept_ = -1;
    std::function<void(int, int)> callback_;
};

} // namespace posix

namespace impl {
class Launcher : public posix::Launcher {
};
} // namespace impl

class Launcher : public LauncherProtocol {
public:
    Launcher();
    ~Launcher() override;
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    Error set_path(const std::string& path) override { return impl_->set_path(path); }
    void set_arguments(const std::vector<std::string>& arguments) override { impl_->set_arguments(arguments); }
    Error run() override { return impl_->run(); }
    void set_callback(std::function<void(int, int)> callback) override { impl_->set_callback(std::move(callback)); }
    void keep_descriptor(int fd) override { impl_->keep_descriptor(fd); }
    int32_t get_status() const override { return impl_->get_status(); }

private:
    std::unique_ptr<impl::Launcher> impl_;
};

} // namespace celluvia::platform
