// Number formatting for the output lines without printf. Both give the exact decimal value
// rounded to nearest with ties to even, which is what glibc's "%f" and "%d" print.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace hapld {

// Room that one formatted value can take; %f of a double can need over 300 digits.
inline constexpr int format_room_int = 12;
inline constexpr int format_room_fixed6 = 330;

// Writes v as "%d" would, returns the end.
inline char* format_int(char* out, int32_t v) {
    return std::to_chars(out, out + format_room_int, v).ptr;
}

// Writes v as "%f" would (six decimals), returns the end.
inline char* format_fixed6(char* out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int exponent_field = static_cast<int>((bits >> 52) & 0x7ff);
    // Statistics lie far below 2^32 and are never subnormal; anything else takes the
    // general path.
    if (exponent_field == 0 || exponent_field >= 1023 + 32)
        return std::to_chars(out, out + format_room_fixed6, v, std::chars_format::fixed, 6).ptr;
    // v = mantissa · 2^-shift exactly, so v · 10^6 = mantissa · 10^6 / 2^shift, an exact
    // quotient and remainder in 128 bits; round half to even on the remainder.
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int shift = 1075 - exponent_field;  // 1023 + 52 - exponent field; above 20 here
    // A quotient rounded half to even on its remainder, without a branch: which way a value
    // rounds is as good as random.
    const auto round_half_even = [](uint64_t quotient, bool above_half, bool at_half) {
        return quotient + (static_cast<uint64_t>(above_half) | (static_cast<uint64_t>(at_half) & quotient & 1));
    };
    uint64_t scaled;                           // round(v · 10^6)
    if (shift < 64) {
        // Values from 2^-12 on, r² and D' among them: the remainder fits in one word.
        const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * 1000000u;
        const uint64_t low = static_cast<uint64_t>(product), high = static_cast<uint64_t>(product >> 64);
        scaled = (low >> shift) | (high << (64 - shift));
        const uint64_t remainder = low & ((uint64_t{1} << shift) - 1);
        const uint64_t half = uint64_t{1} << (shift - 1);
        scaled = round_half_even(scaled, remainder > half, remainder == half);
    } else if (shift >= 128) {
        scaled = 0;
    } else {
        const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * 1000000u;
        const unsigned __int128 quotient = product >> shift;
        const unsigned __int128 remainder = product - (quotient << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        scaled = round_half_even(static_cast<uint64_t>(quotient), remainder > half, remainder == half);
    }
    if (bits >> 63) *out++ = '-';
    // The six decimals two at a time, from fraction · 2^48 / 10^4 (rounded up, which stays
    // exact for every fraction below 10^6) and its rest times 100, twice.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    constexpr uint64_t rest = (uint64_t{1} << 48) - 1;
    const auto decimals = [](uint32_t fraction, uint16_t (&two)[3]) {
        uint64_t t = uint64_t{fraction} * 28147497672u;
        std::memcpy(&two[0], pairs + 2 * (t >> 48), 2);
        t = (t & rest) * 100;
        std::memcpy(&two[1], pairs + 2 * (t >> 48), 2);
        t = (t & rest) * 100;
        std::memcpy(&two[2], pairs + 2 * (t >> 48), 2);
    };
    uint16_t two[3];
    if (scaled < 10000000u) [[likely]] {  // r² and D' are at most 1: one whole digit
        const uint32_t small = static_cast<uint32_t>(scaled);
        if constexpr (std::endian::native == std::endian::little) {
            // The eight digits of `small` at once, byte k the k-th from the left (the first is
            // 0): the halves of four digits split by 100 in 32-bit lanes, then by 10 in 16-bit
            // lanes, each quotient by a multiply and shift that is exact below 10^4 and 10^2.
            uint64_t x = small / 10000u | uint64_t{small % 10000u} << 32;
            const uint64_t hundreds = ((x * 10486u) >> 20) & 0x0000007f0000007fULL;
            x = hundreds | (x - hundreds * 100u) << 16;
            const uint64_t tens = ((x * 103u) >> 10) & 0x000f000f000f000fULL;
            const uint64_t digits = tens | (x - tens * 10u) << 8;
            // "d.dddddd" in one store: the out has its room for far more.
            const uint64_t text = ((digits >> 8 & 0xff) + '0') | uint64_t{'.'} << 8 |
                                  ((digits & ~uint64_t{0xffff}) + 0x3030303030300000ULL);
            std::memcpy(out, &text, 8);
            return out + 8;
        }
        const uint32_t whole = small / 1000000u;
        decimals(small - whole * 1000000u, two);
        *out++ = static_cast<char>('0' + whole);
    } else {
        out = std::to_chars(out, out + 24, scaled / 1000000u).ptr;
        decimals(static_cast<uint32_t>(scaled % 1000000u), two);
    }
    *out++ = '.';
    std::memcpy(out, two, 6);
    return out + 6;
}

}  // namespace hapld
