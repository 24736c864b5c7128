// The seeded generator and the hash of the programs that digest the
// library's outputs (api_digest, api_sequence): small, and the same on every
// target, so a digest written on one build is read back on every other.
#pragma once

#include <cstddef>
#include <cstdint>

// splitmix64: small, and the same on every target.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t U32() { return static_cast<uint32_t>(Next() >> 32); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) % n); }
    int32_t Range(int32_t lo, int32_t hi) { // lo..hi inclusive
        return lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo) + 1u));
    }
    bool Chance(uint32_t num, uint32_t den) { return Below(den) < num; }
    template <typename T, size_t N> T Pick(const T (&set)[N]) { return set[Below(static_cast<uint32_t>(N))]; }

private:
    uint64_t state_;
};

// FNV-1a 64 over little-endian words.
class Fnv {
public:
    void Bytes(const void *data, size_t size) {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; ++i)
            h_ = (h_ ^ p[i]) * 0x100000001B3ull;
    }
    void U32(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        Bytes(b, 4);
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 0xCBF29CE484222325ull;
};
