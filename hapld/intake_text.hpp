// The option values and list files the hapld commands read alike: whole numbers, fractions,
// comma-separated lists, files of lines and -R's regions file (inline: the Python module
// compiles hapld pairs without the other commands).
#pragma once

#include "common/failure.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace hapld {

// A whole number from `lowest` to `highest` and nothing else.
inline bool read_whole(std::string_view text, int64_t lowest, int64_t highest, int64_t& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end && ptr != text.data() && value >= lowest && value <= highest;
}

inline bool read_whole(const char* text, int64_t lowest, int64_t highest, int64_t& value) {
    return read_whole(std::string_view(text), lowest, highest, value);
}

// A decimal number from `lowest` to `highest` and nothing else.
inline bool read_fraction(const char* text, double lowest, double highest, double& value) {
    if (!*text || std::isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return *end == 0 && errno == 0 && std::isfinite(value) && value >= lowest && value <= highest;
}

// The pieces between separators, empty ones too.
inline std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        items.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return items;
}

// The file's lines, their line ends taken off; Failure{1} naming `command` when it cannot be read.
inline std::vector<std::string> read_lines(const char* path, const char* what, const char* command) {
    std::ifstream in(path);
    if (!in) fail(1, "%s: cannot read %s '%s'\n", command, what, path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        lines.push_back(line);
    }
    if (in.bad()) fail(1, "%s: cannot read %s '%s'\n", command, what, path);
    return lines;
}

// The regions of -R: blank lines and lines starting with '#' skipped; CHROM alone, CHROM BEG END
// (1-based), or a BED line (a name ending ".bed" or ".bed.gz": the start 0-based).
inline std::vector<std::string> regions_of_file(const char* path, const char* command) {
    const std::string name = path;
    const bool bed = name.size() >= 4 && (name.compare(name.size() - 4, 4, ".bed") == 0 ||
                                          (name.size() >= 7 && name.compare(name.size() - 7, 7, ".bed.gz") == 0));
    std::vector<std::string> regions;
    int line_number = 0;
    for (const std::string& line : read_lines(path, "regions file", command)) {
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        for (std::string& field : split(line, '\t'))
            if (!field.empty()) fields.push_back(std::move(field));
        if (fields.size() == 1 && line.find(' ') == std::string::npos) {
            regions.push_back(fields[0]);
            continue;
        }
        int64_t begin, end;
        if (fields.size() < 3 || !read_whole(std::string_view(fields[1]), bed ? 0 : 1, INT32_MAX, begin) ||
            !read_whole(std::string_view(fields[2]), 1, INT32_MAX, end))
            fail(1, "%s: %s:%d: expected CHROM, BEG and END separated by tabs\n", command, path, line_number);
        if (bed) ++begin;
        if (begin > end) fail(1, "%s: %s:%d: BEG is past END\n", command, path, line_number);
        regions.push_back(fields[0] + ":" + std::to_string(begin) + "-" + std::to_string(end));
    }
    if (regions.empty()) fail(1, "%s: regions file '%s' names no region\n", command, path);
    return regions;
}

}  // namespace hapld
