// The opening of an indexed VCF.gz or BCF file and the choice of its samples, as the hapld
// commands check them before anything runs (inline: the Python module compiles hapld pairs
// without the other commands).
#pragma once

#include "common/failure.hpp"
#include "common/hts_handles.hpp"
#include "hapld/intake_text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace hapld {

// The file's sequences: those of its index (in the index's order), and those its header declares.
struct FileSequences {
    std::vector<std::string> indexed;
    std::set<std::string> known;
};

// Opens the file and lists its sequences and (into `sample_names`) its samples: Failure{1} naming
// `command` when it cannot be read, is not BGZF-compressed VCF or BCF, or has no index.
inline FileSequences open_and_list(const std::string& path, const char* command,
                                   std::vector<std::string>& sample_names) {
    HtsFilePtr file(hts_open(path.c_str(), "r"));
    if (!file) fail(1, "%s: cannot open '%s'\n", command, path.c_str());
    const htsFormat* format = hts_get_format(file.get());
    const bool bcf = format->format == ::bcf;
    if (!bcf && !(format->format == vcf && format->compression == bgzf))
        fail(1, "%s: '%s' is not a BGZF-compressed VCF or a BCF file\n", command, path.c_str());
    HeaderPtr header(bcf_hdr_read(file.get()));
    if (!header) fail(1, "%s: cannot read the header of '%s'\n", command, path.c_str());
    FileSequences sequences;
    const char** names = nullptr;
    int count = 0;
    if (bcf) {
        IndexPtr index(bcf_index_load(path.c_str()));
        if (!index) fail(1, "%s: no index for '%s' (make one with bcftools index)\n", command, path.c_str());
        names = bcf_index_seqnames(index.get(), header.get(), &count);
        for (int k = 0; k < count; ++k) sequences.indexed.emplace_back(names[k]);
    } else {
        TabixPtr index(tbx_index_load(path.c_str()));
        if (!index) fail(1, "%s: no index for '%s' (make one with tabix -p vcf)\n", command, path.c_str());
        names = tbx_seqnames(index.get(), &count);
        for (int k = 0; k < count; ++k) sequences.indexed.emplace_back(names[k]);
    }
    std::free(names);
    sequences.known.insert(sequences.indexed.begin(), sequences.indexed.end());
    int declared = 0;
    const char** contigs = bcf_hdr_seqnames(header.get(), &declared);
    for (int k = 0; k < declared; ++k) sequences.known.insert(contigs[k]);
    std::free(contigs);
    sample_names.clear();
    for (int k = 0; k < bcf_hdr_nsamples(header.get()); ++k) sample_names.emplace_back(header->samples[k]);
    return sequences;
}

// The names -s or -S give, and whether they are to be left out (a leading '^').
struct SampleChoice {
    bool given = false;
    bool exclude = false;
    std::vector<std::string> names;
};

// The choice of -s `samples` (a list) or -S `samples_file` (a file of names), at most one given.
inline SampleChoice read_sample_choice(const char* samples, const char* samples_file, const char* command) {
    SampleChoice choice;
    const char* text = samples ? samples : samples_file;
    if (!text) return choice;
    choice.given = true;
    choice.exclude = text[0] == '^';
    if (choice.exclude) ++text;
    if (samples) {
        for (std::string& name : split(text, ','))
            if (!name.empty()) choice.names.push_back(std::move(name));
    } else {
        for (std::string& name : read_lines(text, "samples file", command))
            if (!name.empty()) choice.names.push_back(std::move(name));
    }
    if (choice.names.empty()) fail(1, "%s: the sample list names no sample\n", command);
    return choice;
}

// The samples kept.
struct KeptSamples {
    std::string samples;  // separated by commas (each followed by one); empty: all
    int32_t count = 0;
};

// The samples of `path` kept of `file_samples`, in the file's order, as the intake takes them:
// Failure{1} naming `command` for a name the file lacks (unless `force`: a warning), none left,
// or a kept name holding a comma.
inline KeptSamples keep_samples(const std::string& path, const std::vector<std::string>& file_samples,
                                const SampleChoice& choice, bool force, const char* command) {
    KeptSamples plan;
    if (!choice.given) {
        plan.count = static_cast<int32_t>(file_samples.size());
        return plan;
    }
    const std::set<std::string> in_file(file_samples.begin(), file_samples.end());
    for (const std::string& name : choice.names) {
        if (in_file.count(name)) continue;
        if (!force)
            fail(1, "%s: sample '%s' is not in '%s' (use --force-samples to leave it out)\n", command,
                 name.c_str(), path.c_str());
        std::fprintf(stderr, "%s: warning: sample '%s' is not in '%s'; left out\n", command, name.c_str(),
                     path.c_str());
    }
    const std::set<std::string> named(choice.names.begin(), choice.names.end());
    std::vector<const std::string*> kept;
    for (const std::string& name : file_samples)
        if (named.count(name) != choice.exclude) kept.push_back(&name);
    if (kept.empty()) fail(1, "%s: no sample of '%s' is left to use\n", command, path.c_str());
    for (const std::string* name : kept) {
        if (name->find(',') != std::string::npos)
            fail(1, "%s: sample '%s' of '%s' holds a comma and cannot be chosen\n", command, name->c_str(),
                 path.c_str());
        plan.samples += *name;
        plan.samples += ',';  // a trailing comma keeps a list of one name a list
    }
    plan.count = static_cast<int32_t>(kept.size());
    return plan;
}

}  // namespace hapld
