/*
 * Writes a table to standard output, to a device or pipe in place, or to a temporary file that
 * takes its final name once complete. open_table_file picks the case and open_stream makes the
 * stdio stream, which feeds a BgzfWriter when the table is compressed. commit_table_file then
 * works in a fixed order: stream closed, writer closed, index built, files renamed. Without a
 * commit the destructor cleans up, and fail_writing removes the partial files before it reports.
 */
#include "common/table_file.hpp"

#include "common/bgzf_writer.hpp"
#include "common/failure.hpp"

#include <htslib/tbx.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hapld {

namespace {

bool ends_with(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The stream's bytes go to the BGZF writer, which compresses them on the threads, a block or
// two for each write.
ssize_t bgzf_cookie_write(void* cookie, const char* bytes, size_t size) {
    if (const int failed = bgzf_writer_add(*static_cast<BgzfWriter*>(cookie), bytes, size)) {
        errno = failed;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

// The sequence in column 1, the position (1-based) in column 2 as the start and the end of
// the line's interval, the header lines start with '#'.
constexpr tbx_conf_t table_index_conf = {TBX_GENERIC, 1, 2, 2, '#', 0};

void remove_partial(TableFile& table) {
    if (!table.temporary.empty()) std::remove(table.temporary.c_str());
    if (!table.temporary_index.empty()) std::remove(table.temporary_index.c_str());
}

// Takes the error number as an argument because removing files may change errno; 0 is reported as
// EIO. The names are cleared so that the destructor does not remove the files a second time.
[[noreturn]] void fail_writing(TableFile& table, int error) {
    remove_partial(table);
    table.temporary.clear();
    table.temporary_index.clear();
    fail(1, "%s: cannot write '%s': %s\n", table.program.c_str(), table.path.c_str(), std::strerror(error ? error : EIO));
}

}  // namespace

// The stream for the descriptor, through BGZF when the table is compressed.
static void open_stream(TableFile& table, int fd, const TableFileOptions& options);

bool names_bgzf(const std::string& path) { return ends_with(path, ".gz") || ends_with(path, ".bgz"); }

TableFile::~TableFile() {
    // An empty path means standard output, which is not this object's to close. Otherwise the
    // stream goes before the writer, which is its cookie.
    if (committed || path.empty()) return;
    if (stream) std::fclose(stream);
    free_bgzf_writer(bgzf);
    if (!in_place) remove_partial(*this);
}

void open_table_file(TableFile& table, const TableFileOptions& options) {
    table.program = options.program;
    const bool to_stdout = options.path.empty() || options.path == "-";
    if (options.index && (to_stdout || !names_bgzf(options.path)))
        fail(1, "%s: --index needs an output file (-o) whose name ends .gz or .bgz\n", options.program.c_str());
    if (to_stdout) {
        table.stream = stdout;
        return;
    }
    table.path = options.path;
    table.compressed = names_bgzf(options.path);
    table.index = options.index;
    struct stat status;
    // A name that does not exist yet fails stat and gets a temporary file below, as a regular file
    // does.
    if (stat(options.path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        if (options.index) fail(1, "%s: --index needs a regular file, not '%s'\n", options.program.c_str(), options.path.c_str());
        table.in_place = true;
        // Without O_CREAT, a device or pipe that has gone since the stat is an error and not a new
        // ordinary file.
        const int fd = open(options.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) fail(1, "%s: cannot write '%s': %s\n", options.program.c_str(), options.path.c_str(), std::strerror(errno));
        open_stream(table, fd, options);
        return;
    }
    std::vector<char> name(options.path.begin(), options.path.end());
    const char suffix[] = ".tmp.XXXXXX";
    // sizeof counts the closing zero, so mkstemp gets a C string: out.gz becomes
    // out.gz.tmp.XXXXXX, whose six X's it replaces in place.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(name.data());
    if (fd < 0) fail(1, "%s: cannot create '%s': %s\n", options.program.c_str(), options.path.c_str(), std::strerror(errno));
    table.temporary = name.data();
    // mkstemp makes the file private; the table gets the mode any new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    // With a umask of 022 this gives 0644. The mask can only be read by setting it, hence the two
    // umask calls.
    fchmod(fd, 0666 & ~mask);
    open_stream(table, fd, options);
}

static void open_stream(TableFile& table, int fd, const TableFileOptions& options) {
    if (!table.compressed) {
        table.stream = fdopen(fd, "w");
        if (!table.stream) {
            const int error = errno;
            close(fd);
            fail_writing(table, error);
        }
        return;
    }
    table.bgzf = open_bgzf_writer(fd, options.pool, options.threads);
    const cookie_io_functions_t io = {nullptr, bgzf_cookie_write, nullptr, nullptr};
    table.stream = fopencookie(table.bgzf, "w", io);
    if (!table.stream) fail_writing(table, errno);
    // The line writer hands whole buffers over: no second buffer in between, and each of its
    // writes reaches the BGZF writer as it is.
    std::setvbuf(table.stream, nullptr, _IONBF, 0);
}

void commit_table_file(TableFile& table) {
    if (table.path.empty()) {
        if (std::fflush(table.stream) != 0)
            fail(1, "%s: cannot write the output: %s\n", table.program.c_str(), std::strerror(errno));
        table.committed = true;
        return;
    }
    std::FILE* stream = table.stream;
    // From here the stream is closed by this function; clearing the field keeps the destructor
    // from closing it again if a later step fails.
    table.stream = nullptr;
    if (table.in_place) table.temporary.clear();  // nothing to remove or rename
    if (std::fflush(stream) != 0) {
        const int error = errno;
        std::fclose(stream);
        fail_writing(table, error);
    }
    if (std::fclose(stream) != 0) fail_writing(table, errno);
    // The cookie has no close function, so fclose leaves the writer open. It is closed here, and
    // freed before an error is acted on, its field already null for the destructor.
    if (table.bgzf) {
        BgzfWriter* bgzf = table.bgzf;
        table.bgzf = nullptr;
        const int error = close_bgzf_writer(*bgzf);
        free_bgzf_writer(bgzf);
        if (error) fail_writing(table, error);
    }
    // The index is built from the temporary file while the final name is untouched, so lines out
    // of order leave an earlier table as it was. The 0 for the bin size asks htslib for the .tbi
    // format.
    if (table.index) {
        table.temporary_index = table.temporary + ".tbi";
        if (tbx_index_build3(table.temporary.c_str(), table.temporary_index.c_str(), 0, 1, &table_index_conf) != 0) {
            remove_partial(table);
            table.temporary.clear();
            table.temporary_index.clear();
            fail(1, "%s: cannot index '%s': its lines are not sorted by CHROM and position, or it cannot be read\n",
                 table.program.c_str(), table.path.c_str());
        }
    }
    if (table.in_place) {
        table.committed = true;
        return;
    }
    if (std::rename(table.temporary.c_str(), table.path.c_str()) != 0) fail_writing(table, errno);
    table.temporary.clear();
    if (table.index) {
        const std::string index_path = table.path + ".tbi";
        if (std::rename(table.temporary_index.c_str(), index_path.c_str()) != 0) {
            // The table already has its final name, so it is removed rather than left without its
            // index; errno is saved first because remove may change it.
            const int error = errno;
            std::remove(table.path.c_str());
            fail_writing(table, error);
        }
        table.temporary_index.clear();
    }
    table.committed = true;
}

}  // namespace hapld
