// How the GT values of a record are laid out: values of 8, 16 or 32 bits, one vector of
// `stride` values per sample, vectors of fewer values padded with an end marker.
#pragma once

#include <htslib/vcf.h>

#include <cstdint>
#include <cstring>

namespace hapld {

// GT values of 16 and 32 bits sit at any byte offset of a record: loaded byte-wise.
template <typename T>
inline T load_value(const T* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
constexpr T vector_end_marker() {
    if constexpr (sizeof(T) == 1) return bcf_int8_vector_end;
    else if constexpr (sizeof(T) == 2) return bcf_int16_vector_end;
    else return bcf_int32_vector_end;
}

// Whether a record is diploid over the samples it holds: the longest of their GT vectors,
// each ending at its first end marker, has two values. After a sample subset a BCF record
// keeps the vector length of all the file's samples, while a VCF line is parsed for the kept
// samples alone; judging by the kept samples makes the two agree.
template <typename T>
inline bool diploid_over_samples(const T* values, int32_t stride, int32_t samples) {
    constexpr T end = vector_end_marker<T>();
    if (stride < 2) return false;
    bool some_two = false;
    for (int32_t i = 0; i < samples && !some_two; ++i) some_two = load_value(values + stride * i + 1) != end;
    if (!some_two) return false;
    for (int32_t i = 0; i < samples && stride > 2; ++i)
        for (int32_t k = 2; k < stride; ++k)
            if (load_value(values + stride * i + k) != end) return false;
    return true;
}

}  // namespace hapld
