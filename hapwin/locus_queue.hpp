// The run's accepted loci, oldest at `head`, newest at `tail`, in one array that only grows,
// and the appending of a locus whose genotypes were decoded from a record (genotypes.hpp).
#pragma once

#include "pairstats/pairstats.hpp"
#include "pairstats/planes.hpp"

#include <htslib/vcf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hapld {

// One typed sample at one locus: key = sample number (from 1, after sample subsetting).
using GenotypeCall = LocusEntry;

struct Locus {
    // What the pairing loop reads of every partner comes first, in one cache line.
    int32_t position = 0;
    bool packed = false;  // the genotypes are in `planes`
    int32_t call_count = 0;
    std::unique_ptr<GenotypeCall[]> calls;  // room for every sample of the record
    std::string label;  // "position<tab>id", as the output lines give them
    int64_t vcf_pos = 0;  // POS of its record, before the shift of non-SNPs
    // The label sizes of the loci appended so far, this one's included: the bytes of a run of
    // partners' labels are the difference of two, whatever the length of the run.
    int64_t label_end = 0;
    std::string id;
    // The fast build decodes records straight into bit planes (slot = sample number - 1)
    // and leaves `calls` empty; `call_count` still counts the recorded samples.
    LocusPlanes planes;
    // Runs that write the table (table_line.hpp) only: the label is then "POS\tID\tREF\tALT",
    // these the ends of its first three fields, and `alt_freq` the first ALT allele's frequency
    // over the samples typed at the locus.
    int32_t field_ends[3] = {0, 0, 0};
    double alt_freq = 0;
    // Runs that count phased calls (hapld's --phased) only: the phased heterozygous calls as
    // PhasedHets bits (bit: sample number - 1), the `phased` words then the `alt_first` words.
    std::vector<uint64_t> phased_hets;
    // Runs whose rows go to a TableRowSink: the locus's number among the sink's variants.
    int32_t table_variant = -1;
};

// Live loci are those of index head .. tail; empty when tail < head; reset state head 0,
// tail -1. The array is a ring: locus k sits at loci[k & (allocated - 1)], and a slot is used
// again once its locus is released (below `released`), so the room follows the loci in reach
// of each other, not the length of the region. Refer to loci by index: growing the array
// moves them.
struct LocusQueue {
    int32_t head = 0;
    int32_t tail = -1;
    int32_t released = 0;   // loci below this index are released (at most head)
    int32_t allocated = 0;  // a power of two
    std::unique_ptr<Locus[]> loci;
    // The planes of released loci, kept (up to spare_planes_most) as the storage of the next
    // loci decoded: without them each locus would take three allocations, and its release
    // three frees of memory another thread may have allocated.
    std::vector<LocusPlanes> spare_planes;
    int64_t label_bytes = 0;  // the label sizes of every locus appended
};

inline constexpr size_t spare_planes_most = 256;

inline Locus& queue_locus(LocusQueue& queue, int32_t k) { return queue.loci[k & (queue.allocated - 1)]; }
inline const Locus& queue_locus(const LocusQueue& queue, int32_t k) {
    return queue.loci[k & (queue.allocated - 1)];
}

// Whether the next locus needs more room (the loci not yet released fill the ring).
inline bool queue_full(const LocusQueue& queue) { return queue.tail + 1 - queue.released == queue.allocated; }

// The queue's loci by index, as the array is now: for readers that the array does not move
// under.
struct LociView {
    const Locus* loci = nullptr;
    int32_t mask = 0;
    const Locus& operator[](int32_t k) const { return loci[k & mask]; }
};
inline LociView loci_view(const LocusQueue& queue) { return {queue.loci.get(), queue.allocated - 1}; }

inline constexpr int32_t initial_locus_room = 256;
// A run on several threads starts with more: the loci its blocks in flight still hold come on
// top of the window's, and growing the ring waits for every block.
inline constexpr int32_t threaded_locus_room = 4096;

// Empty queue with room for `room` loci (a power of two). Out of memory: Failure{2} with the
// perror line.
void init_locus_list(LocusQueue& queue, int32_t room = initial_locus_room);

// Doubles the room, keeping the loci not yet released. Out of memory: Failure{2} with the
// perror line.
void reallocate_locus_list(LocusQueue& queue);

// Appends an empty locus (no calls yet, room for `sample_count`) and returns it.
Locus& next_locus(LocusQueue& queue, int32_t position, std::string id, int32_t sample_count);

// Releases the head locus and advances past it (and `released` with it).
void dequeue(LocusQueue& queue);

// Advances past the head locus and leaves it in place, for pairs still being made with it;
// release_loci frees it later.
inline void retire_head(LocusQueue& queue) { ++queue.head; }

// Frees what a locus holds.
void release_locus(Locus& locus);

// Releases the loci below `end` (at most head) not yet released.
void release_loci(LocusQueue& queue, int32_t end);

// Back to head 0, tail -1 once drained and released; the room stays.
void reset_locus_list(LocusQueue& queue);

inline bool queue_empty(const LocusQueue& queue) { return queue.tail < queue.head; }

// Takes the newest locus off the queue again, as if it had never been appended.
void drop_newest(LocusQueue& queue);

// Takes each locus a run decodes in place of the run's own pairing (hapld decay pairs sample
// subsets of it): `take` sees the locus at the queue's tail, with its phased calls when the
// run counts them, before any LocusFilter, and its record (with its calls when whole_records()
// is set); the run then drops it. `finish` comes once the run's records are read, with the
// position of the last (the run's final flush).
class LocusTap {
  public:
    virtual void take(const Locus& locus, const bcf_hdr_t* header, bcf1_t* record) = 0;
    virtual void finish(int32_t last_position) = 0;

  protected:
    ~LocusTap() = default;
};

// Loci kept by their own calls (plink's --maf and --geno): a minor allele frequency of at
// least `min_maf` over the samples typed, and at most `max_missing` of the kept samples
// untyped (a sample whose call is not 0/0, 0/1 or 1/1 counts as untyped).
struct LocusFilter {
    double min_maf = 0;
    double max_missing = 1;
    bool active() const { return min_maf > 0 || max_missing < 1; }
};

// The alleles of the samples typed at a locus: the count of its first ALT, and of all.
struct AlleleCounts {
    int64_t alt = 0;
    int64_t total = 0;
};
AlleleCounts allele_counts(const Locus& locus);

// Whether the locus passes the filter, `samples` being the kept samples of its record.
bool passes_locus_filter(const Locus& locus, int32_t samples, const LocusFilter& filter);

inline LocusView locus_view(const Locus& locus) { return {locus.call_count, locus.calls.get()}; }

// The recorded samples of a locus in sample order, from whichever form it is held in.
std::vector<GenotypeCall> locus_calls(const Locus& locus);

// A new locus at the tail from one genotype code per sample (0, 1, 3 or no_genotype) of a
// record with ID `id`: 1 when appended, 0 when no sample carries an alternate allele, there
// are no samples or the record has no ID (queue unchanged).
int append_decoded_locus(LocusQueue& queue, const char* id, int32_t position, const uint8_t* codes, int32_t samples,
                         bool any_alternate);

// append_decoded_locus for codes already packed (planes_from_codes) into `planes`, which are
// moved into the new locus; `planes` gets the storage of a released locus's planes, if one is
// kept, for the next codes packed into it.
int append_packed_locus(LocusQueue& queue, const char* id, int32_t position, LocusPlanes&& planes, bool any_alternate);

}  // namespace hapld
