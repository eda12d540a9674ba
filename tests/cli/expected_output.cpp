/*
 * Holds a test's output to a file on disk. A case name becomes a file name, and the text stored
 * there is read back for the test to compare; a regeneration run first stores the actual output.
 * Inputs kept for cross-checking follow the same naming, and both kinds of writing depend on the
 * environment.
 */
#include "expected_output.hpp"

#include "run_program.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

namespace hapld {

namespace {

bool writing() {
    const char* value = std::getenv("HAPLD_WRITE_EXPECTED");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace

std::string expected_output_path(const std::string& dir, const std::string& name) {
    std::string file = name;
    // Different names can share a file: "min r2 0" and "min_r2_0" both become min_r2_0.out.
    for (char& ch : file)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '.') ch = '_';
    return dir + "/" + file + ".out";
}

std::string expected_output(const std::string& dir, const std::string& name, const std::string& actual, bool reference) {
    static std::set<std::string> written;
    const std::string path = expected_output_path(dir, name);
    // The insert comes last so that a call without `reference` does not claim the path and stop
    // the later reference call from writing.
    if (writing() && reference && written.insert(path).second) {
        std::filesystem::create_directories(dir);
        write_file(path, actual);
    }
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << "no expected output " << path << " (scripts/regenerate_expected.sh makes it)";
        // The failure is not fatal, so the caller goes on with an empty text.
        return {};
    }
    return read_file(path);
}

void keep_crosscheck_input(const std::string& program, const std::string& name, const std::string& extension,
                           const std::string& text) {
    const char* dir = std::getenv("HAPLD_CROSSCHECK_DIR");
    if (!writing() || !dir || !*dir) return;
    const std::string folder = std::string(dir) + "/" + program;
    std::filesystem::create_directories(folder);
    std::string path = expected_output_path(folder, name);
    // Only "out" is replaced and the dot stays: a.out with "txt" becomes a.txt.
    path.replace(path.size() - 3, 3, extension);
    if (!std::filesystem::exists(path)) write_file(path, text);  // the first case of a shared file
}

std::vector<std::string> line_columns(const std::string& text, const std::vector<int>& columns) {
    std::vector<std::string> picked;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        std::string joined;
        for (const int c : columns) {
            if (!joined.empty()) joined += '\t';
            // A line too short for a column gives "?" there, so the line still yields an entry.
            joined += c < static_cast<int>(fields.size()) ? fields[c] : "?";
        }
        picked.push_back(joined);
    }
    return picked;
}

}  // namespace hapld
