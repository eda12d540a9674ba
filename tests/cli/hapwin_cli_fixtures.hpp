// The named datasets that the hapwin command-line cases read, written on first use into one
// temporary folder in each of the three indexed forms, and the extra files the cases name.
#pragma once

#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"

#include <string>
#include <vector>

namespace hapld {

inline const std::vector<FixtureFormat> all_formats = {FixtureFormat::vcf_tbi, FixtureFormat::vcf_csi,
                                                       FixtureFormat::bcf};

const Dataset& dataset(const std::string& name);

// The forms a dataset is written in (some cannot be held by every index).
const std::vector<FixtureFormat>& dataset_formats(const std::string& name);

// Path of the dataset's file in `format`, written (with its index) on first use.
std::string fixture_file(const std::string& name, FixtureFormat format);

// Folder with the include lists, sample lists and other files that cases refer to as {A}.
const std::string& aux_dir();

// Sample names kept by the sample-selection cases, in the scrambled order they are listed.
const std::vector<std::string>& kept_samples();

}  // namespace hapld
