// Owning handles for the htslib objects of one file/region pair, and for plain C buffers.
#pragma once

#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/thread_pool.h>
#include <htslib/vcf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

struct HtsFileClose {
    // Error paths only: the normal path releases the handle and checks hts_close itself.
    void operator()(htsFile* file) const { hts_close(file); }
};
struct HeaderDestroy {
    void operator()(bcf_hdr_t* header) const { bcf_hdr_destroy(header); }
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
struct HtsPoolDestroy {
    void operator()(hts_tpool* pool) const { hts_tpool_destroy(pool); }
};
struct MallocFree {
    void operator()(void* block) const { std::free(block); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using HtsFilePtr = std::unique_ptr<htsFile, HtsFileClose>;
using HeaderPtr = std::unique_ptr<bcf_hdr_t, HeaderDestroy>;
using TabixPtr = std::unique_ptr<tbx_t, TabixDestroy>;
using IndexPtr = std::unique_ptr<hts_idx_t, IndexDestroy>;
using IteratorPtr = std::unique_ptr<hts_itr_t, IteratorDestroy>;
using RecordPtr = std::unique_ptr<bcf1_t, RecordDestroy>;
using TextGuard = std::unique_ptr<kstring_t, TextRelease>;
using HtsPoolPtr = std::unique_ptr<hts_tpool, HtsPoolDestroy>;
template <typename T>
using MallocPtr = std::unique_ptr<T, MallocFree>;
using FilePtr = std::unique_ptr<std::FILE, FileClose>;
