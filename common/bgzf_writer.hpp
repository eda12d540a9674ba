// A BGZF file written from an ordered stream of bytes, its blocks compressed (ISA-L's igzip,
// level 0, one Huffman code made for LD tables) on a pool's threads while the writing thread
// goes on. The blocks are cut as htslib's writer cuts them, every 0xff00 bytes of the stream
// whatever the writes, and each is compressed on its own, so the file's bytes follow from the
// stream's bytes alone: the same on every thread count (not htslib's bytes, which its own
// compressor makes, but a file that htslib, bgzip and tabix read as theirs). The compressed
// blocks are written in order, then the end-of-file block.
#pragma once

#include <cstddef>

namespace hapld {

class WorkPool;
struct BgzfWriter;

// A writer to `fd` (which it closes): blocks are compressed on `pool` when given, else on a pool
// of its own of `threads` - 1 workers when threads > 1, else where they are written.
BgzfWriter* open_bgzf_writer(int fd, WorkPool* pool, int threads);

// Waits for the blocks still being compressed, closes the descriptor if still open, frees.
void free_bgzf_writer(BgzfWriter* writer);

// Adds `size` bytes: 0, or the errno of a failed write of earlier blocks.
int bgzf_writer_add(BgzfWriter& writer, const char* bytes, size_t size);

// Writes every block and the end-of-file block, and closes the descriptor: 0 or an errno.
int close_bgzf_writer(BgzfWriter& writer);

}  // namespace hapld
