// Owning handles for htslib objects and plain C buffers, for the programs, the benchmark's
// generator and the tests alike. A handle whose close can fail (a file written to) is released
// and closed by hand on the normal path, where the result is checked; the deleter is for the
// ways out on a failure.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace hapld {

struct HtsFileClose {
    void operator()(htsFile* file) const { hts_close(file); }
};
struct BgzfClose {
    void operator()(BGZF* file) const { bgzf_close(file); }
};
struct HfileClose {
    void operator()(hFILE* file) const { [[maybe_unused]] const int closed = hclose(file); }
};
struct HeaderDestroy {
    void operator()(bcf_hdr_t* header) const { bcf_hdr_destroy(header); }
};
struct SamHeaderDestroy {
    void operator()(sam_hdr_t* header) const { sam_hdr_destroy(header); }
};
struct TabixDestroy {
    void operator()(tbx_t* index) const { tbx_destroy(index); }
};
struct IndexDestroy {
    void operator()(hts_idx_t* index) const { hts_idx_destroy(index); }
};
struct IteratorDestroy {
    void operator()(hts_itr_t* iterator) const { hts_itr_destroy(iterator); }
};
struct RecordDestroy {
    void operator()(bcf1_t* record) const { bcf_destroy(record); }
};
struct TextRelease {
    // The kstring itself lives with its owner; only its text is on the heap.
    void operator()(kstring_t* text) const { ks_free(text); }
};
struct MallocFree {
    void operator()(void* block) const { std::free(block); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using HtsFilePtr = std::unique_ptr<htsFile, HtsFileClose>;  // samFile too
using BgzfPtr = std::unique_ptr<BGZF, BgzfClose>;
using HfilePtr = std::unique_ptr<hFILE, HfileClose>;
using HeaderPtr = std::unique_ptr<bcf_hdr_t, HeaderDestroy>;
using SamHeaderPtr = std::unique_ptr<sam_hdr_t, SamHeaderDestroy>;
using TabixPtr = std::unique_ptr<tbx_t, TabixDestroy>;
using IndexPtr = std::unique_ptr<hts_idx_t, IndexDestroy>;
using IteratorPtr = std::unique_ptr<hts_itr_t, IteratorDestroy>;
using RecordPtr = std::unique_ptr<bcf1_t, RecordDestroy>;
using TextGuard = std::unique_ptr<kstring_t, TextRelease>;
template <typename T>
using MallocPtr = std::unique_ptr<T, MallocFree>;
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

}  // namespace hapld
