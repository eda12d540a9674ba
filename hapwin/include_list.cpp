#include "hapwin/include_list.hpp"

#include "common/failure.hpp"
#include "common/hts_handles.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace hapld {

namespace {

[[noreturn]] void out_of_memory() { fail(2, "Out of memory.\n"); }

[[noreturn]] void cannot_read_list() { fail_with_errno(2, "Could not open input file"); }

// getline's buffer, which it grows as it goes.
struct LineBuffer {
    char* text = nullptr;
    size_t room = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(text); }
};

}  // namespace

IncludeList read_variants_file(const char* path) {
    FilePtr file(std::fopen(path, "r"));
    // A folder opens but cannot be read: the same failure as a list that cannot be opened.
    struct stat info;
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        file.reset();
        errno = EISDIR;
    }
    if (!file) cannot_read_list();
    IncludeList list;
    LineBuffer line;
    try {
        for (;;) {
            errno = 0;
            const ssize_t got = getline(&line.text, &line.room, file.get());
            if (got < 0) {
                if (errno == ENOMEM) out_of_memory();
                // A read error must not pass a partial list off as the whole one.
                if (std::ferror(file.get())) cannot_read_list();
                break;
            }
            size_t length = static_cast<size_t>(got);
            while (length > 0 && (line.text[length - 1] == '\n' || line.text[length - 1] == '\r')) --length;
            if (length == 0) continue;
            list.ids.emplace_back(line.text, length);
        }
        index_include_list(list);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    return list;
}

int check_include_variants(bcf1_t* record, const IncludeList& list, const char* variant) {
    if (bcf_unpack(record, BCF_UN_STR) < 0 || !record->d.id) return 0;
    const char* id = record->d.id;
    if (variant && std::strcmp(variant, id) == 0) return 1;
    return include_list_has(list, id) ? 1 : 0;
}

}  // namespace hapld
