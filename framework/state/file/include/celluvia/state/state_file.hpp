#pragma once
// The state file of the LUT generator: the State as pretty-printed JSON under the root "state",
// with its profile references resolved against the user's profile databases.

#include "celluvia/error.hpp"
#include "celluvia/platform/user.hpp"
#include "celluvia/state/state.hpp"

#include <memory>
#include <ostream>
#include <string>

namespace celluvia {

// Writes one JSON document to `out`. A camera stream whose camera profile is not in the camera
// database returns that database's Error and writes nothing.
Error save_state_json(const State& state, std::ostream& out, platform::User& user);

// A state file written for the LUT generator, locked for as long as this or a copy of it lives, so
// that a later export tells it from one that a killed writer left. The generator is given the
// descriptor too: the lock then lasts while the generator runs, even past the host.
struct StateFile {
    std::string path;
    std::shared_ptr<const int> lock; // the open descriptor that holds the lock
};

// Creates <temporary folder>/<container name>_<unix time>.cvpreset (a "_<n>" suffix before the
// extension when that name is taken) exclusively, mode 0600, without following a link, and
// writes the state into it. Any failure removes the file and is returned as an Error. First
// removes the state files of this container that no live export or generator holds any more.
expected<StateFile> write_state_file(const State& state, platform::User& user);

} // namespace celluvia
