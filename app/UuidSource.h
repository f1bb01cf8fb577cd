#pragma once

#include "core/foundation/Uuid.h"

namespace morvanta {

// Where the model takes its fresh identifiers (tokens, generations, events), so tests can
// predict them. Thread-safe.
class UuidSource {
public:
    UuidSource() = default;
    UuidSource(const UuidSource&) = delete;
    UuidSource& operator=(const UuidSource&) = delete;
    virtual ~UuidSource() = default;

    [[nodiscard]] virtual Uuid next() = 0;
};

// Random version 4 identifiers from the kernel's generator.
class RandomUuidSource final : public UuidSource {
public:
    [[nodiscard]] Uuid next() override { return Uuid::random(); }
};

}  // namespace morvanta
