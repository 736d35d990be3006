/*
 * Each thread keeps its own chain of stop scopes, the newest one current and each pointing to the
 * one it covers. requested asks only the current scope's callback, and keeps the first true answer
 * for good. check turns that answer into a stopped exception.
 */
#include "celluvia/gpu/frame_stop.hpp"

#include <utility>

namespace celluvia::frame_stop {

namespace {
thread_local Scope* current = nullptr;
} // namespace

Scope::Scope(std::function<bool()> wanted_no_more) : ask_(std::move(wanted_no_more)), outer_(current)
{
    current = this;
}

Scope::~Scope() { current = outer_; }

bool requested() noexcept
{
    Scope* scope = current;
    if (scope == nullptr)
        return false;
    if (!scope->stopped_ && scope->ask_) {
        try {
            // A callback that throws counts as not stopped, so the next call asks it again.
            scope->stopped_ = scope->ask_();
        } catch (...) {
        }
    }
    return scope->stopped_;
}

void check()
{
    if (requested())
        throw stopped{};
}

} // namespace celluvia::frame_stop
