// Where a command's table goes: standard output, or a named file that appears whole at the end
// of a run or not at all. A name ending ".gz" or ".bgz" is written as BGZF
// (common/bgzf_writer.hpp), compressed on the run's threads, and may get a tabix index beside it (NAME.tbi:
// sequence in column 1, position in column 2, the lines that start with '#' as its header).
// The lines go through a stdio stream, so that a run writes them as it writes standard output.
#pragma once

#include <cstdio>
#include <string>

namespace hapld {

class WorkPool;
struct BgzfWriter;

struct TableFileOptions {
    std::string program;  // names the messages: "hapld pairs"
    std::string path;     // empty or "-": standard output
    int threads = 1;   // compression threads for BGZF
    WorkPool* pool = nullptr;  // the run's, which compresses BGZF when given (else one of `threads`)
    bool index = false;
};

struct TableFile {
    std::string program;
    std::string path;       // empty: standard output
    std::string temporary;  // written until commit_table_file renames it
    std::string temporary_index;
    bool compressed = false;
    bool index = false;
    bool in_place = false;  // not a regular file (a device, a pipe): written as it is
    BgzfWriter* bgzf = nullptr;
    std::FILE* stream = nullptr;
    bool committed = false;

    TableFile() = default;
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;
    // Unless committed: closes and removes what was written.
    ~TableFile();
};

// Whether `path` names a file written as BGZF (it ends ".gz" or ".bgz").
bool names_bgzf(const std::string& path);

// Messages start with the options' program.
// Opens the output: for a file, a temporary one beside it (NAME.tmp.XXXXXX); a name that is
// there and not a regular file (/dev/null, a named pipe) is written in place. Failure{1}
// naming the file when it cannot be created, or when an index is asked for a file that is
// not BGZF (or for standard output, or in place).
void open_table_file(TableFile& table, const TableFileOptions& options);

// The stream the lines go to.
inline std::FILE* table_stream(const TableFile& table) { return table.stream; }

// Finishes the output: flushes it; for a file, closes it, builds the index when asked, and
// renames both to their names. Failure{1} naming the file when any of it fails (the partial
// files are then removed); a tabix index of lines not sorted by sequence and position fails so.
void commit_table_file(TableFile& table);

}  // namespace hapld
