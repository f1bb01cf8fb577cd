#pragma once

#include <cstdint>
#include <string>

#include "core/foundation/EnumTable.h"

namespace morvanta {

// What a code-signature check found, kept as data from the check to the words a user
// reads, so nothing has to read it back out of the English message. `team` is the team
// that made the seal where that is the finding (sealedByAnotherTeam), empty otherwise.
struct SealFinding {
    enum class Kind : std::uint8_t {
        notSealed,
        sealDamaged,          // damaged, or not made with a trusted key
        changedAfterSealing,  // the files are not those sealed, or the running image was replaced
        sealedForAnother,     // identifier or team not as required
        notFound,
        processGone,
        sealedWithoutTeam,
        sealedByAnotherTeam,
    };

    Kind kind = Kind::notSealed;
    std::string team;

    bool operator==(const SealFinding&) const = default;
};

inline constexpr auto kSealFindingKindTable = makeEnumTable<SealFinding::Kind>(
    "SealFinding.Kind", {
        {SealFinding::Kind::notSealed, "notSealed"},
        {SealFinding::Kind::sealDamaged, "sealDamaged"},
        {SealFinding::Kind::changedAfterSealing, "changedAfterSealing"},
        {SealFinding::Kind::sealedForAnother, "sealedForAnother"},
        {SealFinding::Kind::notFound, "notFound"},
        {SealFinding::Kind::processGone, "processGone"},
        {SealFinding::Kind::sealedWithoutTeam, "sealedWithoutTeam"},
        {SealFinding::Kind::sealedByAnotherTeam, "sealedByAnotherTeam"},
    });
inline constexpr auto kSealFindingKindAllCases = kSealFindingKindTable.allCases();

}  // namespace morvanta
