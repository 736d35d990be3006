/*
 * Pins the cereal class version of each state record in one table. A variable template gives every
 * record version 0, explicit specialisations raise it for the registered records, and the
 * CEREAL_CLASS_VERSION lines at the end pass those numbers to cereal. The numbers then reach the
 * records' save and load functions, which use them to decide which members to write. Raising a
 * number changes what newly saved state files contain.
 */
#pragma once
// Serialisation class versions of the state's records. A record without a registration
// serialises with version 0; members marked as added in version 2 are written only when their
// record's version is at least 2.

#include <cstdint>

#include <cereal/cereal.hpp>

#include <celluvia/state/state.hpp>

namespace celluvia {

// Primary template: any record without a specialisation below, such as State::WhiteBalance or
// State::Bloom::Glow, reads as 0 here.
template <class Record>
inline constexpr std::uint32_t state_class_version = 0;

// Explicit specialisations must follow the primary template and come before the macros that read
// them. Each value is the single place that record's number is defined.
template <> inline constexpr std::uint32_t state_class_version<State> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::Input> = 2;
// FilmProfile is also the type of Print::print_media, so this one number governs both the negative
// stock and the print stock.
template <> inline constexpr std::uint32_t state_class_version<State::FilmProfile> = 2;
template <> inline constexpr std::uint32_t state_class_version<State::CLutFile> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::Expand> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::Print> = 2;
template <> inline constexpr std::uint32_t state_class_version<State::ColorHead> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::Camera> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::Halation> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::Bloom> = 1;
// Grain joins Input, FilmProfile and Print as the records at version 2.
template <> inline constexpr std::uint32_t state_class_version<State::Grain> = 2;
template <> inline constexpr std::uint32_t state_class_version<State::Vignette> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::FilmBreath> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::GateWeave> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::FalseColors> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::Output> = 1;
template <> inline constexpr std::uint32_t state_class_version<State::Export> = 1;

} // namespace celluvia

// CEREAL_CLASS_VERSION must be used at global namespace scope, which is why these lines sit
// outside namespace celluvia. Each line reads its number from the variable template rather than
// repeating the literal.
CEREAL_CLASS_VERSION(celluvia::State, celluvia::state_class_version<celluvia::State>)
CEREAL_CLASS_VERSION(celluvia::State::Input, celluvia::state_class_version<celluvia::State::Input>)
CEREAL_CLASS_VERSION(celluvia::State::FilmProfile, celluvia::state_class_version<celluvia::State::FilmProfile>)
CEREAL_CLASS_VERSION(celluvia::State::CLutFile, celluvia::state_class_version<celluvia::State::CLutFile>)
CEREAL_CLASS_VERSION(celluvia::State::Expand, celluvia::state_class_version<celluvia::State::Expand>)
CEREAL_CLASS_VERSION(celluvia::State::Print, celluvia::state_class_version<celluvia::State::Print>)
CEREAL_CLASS_VERSION(celluvia::State::ColorHead, celluvia::state_class_version<celluvia::State::ColorHead>)
CEREAL_CLASS_VERSION(celluvia::State::Camera, celluvia::state_class_version<celluvia::State::Camera>)
CEREAL_CLASS_VERSION(celluvia::State::Halation, celluvia::state_class_version<celluvia::State::Halation>)
CEREAL_CLASS_VERSION(celluvia::State::Bloom, celluvia::state_class_version<celluvia::State::Bloom>)
CEREAL_CLASS_VERSION(celluvia::State::Grain, celluvia::state_class_version<celluvia::State::Grain>)
CEREAL_CLASS_VERSION(celluvia::State::Vignette, celluvia::state_class_version<celluvia::State::Vignette>)
CEREAL_CLASS_VERSION(celluvia::State::FilmBreath, celluvia::state_class_version<celluvia::State::FilmBreath>)
CEREAL_CLASS_VERSION(celluvia::State::GateWeave, celluvia::state_class_version<celluvia::State::GateWeave>)
CEREAL_CLASS_VERSION(celluvia::State::FalseColors, celluvia::state_class_version<celluvia::State::FalseColors>)
CEREAL_CLASS_VERSION(celluvia::State::Output, celluvia::state_class_version<celluvia::State::Output>)
CEREAL_CLASS_VERSION(celluvia::State::Export, celluvia::state_class_version<celluvia::State::Export>)
