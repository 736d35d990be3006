/*
 * Returns one shared default State, built on the first call and never rebuilt.
 */
#include <celluvia/state/state.hpp>

namespace celluvia {

const State& State::default_state()
{
    static const State instance;
    return instance;
}

} // namespace celluvia
