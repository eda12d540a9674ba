#include "hapld/heatmap_page.hpp"

#include "hapld/heatmap_page_css.hpp"
#include "hapld/heatmap_page_js.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace hapld {

namespace {

// Against level 6, level 9 saves some 3 % of a large page for twice the time.
constexpr int compression_level = 9;
// Browsers hold a string of at most 2^29 - 24 characters (V8's bound; Firefox's is 2^30 - 2):
// the page's data must fit in one, with room to spare.
constexpr size_t max_data_chars = (size_t{1} << 29) - (size_t{1} << 20);

// JSON string text that may stand inside a <script> element: no "</script", no "<!--".
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else out += ch;
    }
    out += '"';
}

// The page's binary data: columns of 32-bit words, each stored as its four byte planes (the low
// bytes of all words, then the next ...), which deflate packs far tighter than the words.
struct Columns {
    std::vector<unsigned char> bytes;
    void add(const std::vector<uint32_t>& words) {
        const size_t n = words.size();
        const size_t at = bytes.size();
        bytes.resize(at + 4 * n);
        for (size_t plane = 0; plane < 4; ++plane) {
            unsigned char* out = bytes.data() + at + plane * n;
            for (size_t k = 0; k < n; ++k) out[k] = static_cast<unsigned char>(words[k] >> (8 * plane));
        }
    }
};

uint32_t zigzag(int64_t value) {
    return static_cast<uint32_t>((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

// zlib's format, which the browser's DecompressionStream("deflate") reads.
std::vector<unsigned char> deflate_bytes(const std::vector<unsigned char>& in) {
    libdeflate_compressor* z = libdeflate_alloc_compressor(compression_level);
    if (!z) throw std::bad_alloc();
    std::vector<unsigned char> out(libdeflate_zlib_compress_bound(z, in.size()));
    const size_t size = libdeflate_zlib_compress(z, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(z);
    if (size == 0) throw std::runtime_error("could not compress the page's data");
    out.resize(size);
    return out;
}

std::string base64(const std::vector<unsigned char>& in) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t k = 0;
    for (; k + 2 < in.size(); k += 3) {
        const uint32_t v = uint32_t{in[k]} << 16 | uint32_t{in[k + 1]} << 8 | in[k + 2];
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (k < in.size()) {
        const uint32_t v = uint32_t{in[k]} << 16 | (k + 1 < in.size() ? uint32_t{in[k + 1]} << 8 : 0);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += k + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

const char* stat_key(Stat stat) {
    return stat == Stat::r2 ? "r2" : "dprime";
}

// What the script reads first: the table's shape and its variants' names.
std::string page_metadata(const LdTable& table, const PageSettings& settings, int64_t max_n_hap) {
    std::string m = "{";
    m += "\"variants\":" + std::to_string(table.variants.size());
    m += ",\"pairs\":" + std::to_string(table.pairs.size());
    m += ",\"chrom\":";
    append_json_string(m, table.chrom);
    m += ",\"title\":";
    if (settings.title) append_json_string(m, *settings.title);
    else m += "null";
    m += std::string(",\"stat\":\"") + stat_key(settings.first_stat) + "\"";
    m += std::string(",\"binValue\":\"") + (settings.bin_value == BinValue::max ? "max" : "mean") + "\"";
    m += ",\"binnedColumns\":" + std::to_string(settings.binned_columns);
    m += ",\"maxUnbinned\":" + std::to_string(max_unbinned_variants);
    m += std::string(",\"band\":") + (settings.band ? "true" : "false");
    m += ",\"labels\":";
    m += settings.labels ? (*settings.labels ? "true" : "false") : "null";
    m += std::string(",\"hasR2\":") + (table.has_r2 ? "true" : "false");
    m += std::string(",\"hasDprime\":") + (table.has_dprime ? "true" : "false");
    m += std::string(",\"signedDprime\":") + (table.signed_dprime ? "true" : "false");
    m += std::string(",\"hasR\":") + (table.has_r ? "true" : "false");
    m += std::string(",\"hasNHap\":") + (table.has_n_hap ? "true" : "false");
    m += ",\"maxNHap\":" + std::to_string(max_n_hap);
    m += std::string(",\"hasAlleles\":") + (table.has_alleles ? "true" : "false");
    if (table.keyed) m += ",\"keys\":[" + std::to_string(table.partition) + "," + std::to_string(table.group) + "]";
    // hapflow's loci have no IDs: the list is left out.
    const bool ids = std::any_of(table.variants.begin(), table.variants.end(), [](const Variant& v) { return !v.id.empty(); });
    if (ids) {
        m += ",\"ids\":[";
        for (size_t k = 0; k < table.variants.size(); ++k) {
            if (k) m += ',';
            append_json_string(m, table.variants[k].id);
        }
        m += ']';
    }
    if (table.has_alleles) {
        m += ",\"alleles\":[";
        for (size_t k = 0; k < table.variants.size(); ++k) {
            if (k) m += ',';
            append_json_string(m, table.variants[k].ref + ">" + table.variants[k].alt);
        }
        m += ']';
    }
    m += "}";
    return m;
}

void put(std::FILE* out, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) throw std::runtime_error(std::strerror(errno));
}

}  // namespace

void write_heatmap_page(const LdTable& table, const PageSettings& settings, std::FILE* out) {
    const size_t n = table.variants.size();
    const size_t p = table.pairs.size();
    if (table.facts.size() != p) throw std::logic_error("the table was read without its facts");

    // Positions by the difference from the one before (modulo 2^32, so any int32 order fits);
    // a pair by the change of its first variant from the line before and the distance to its second.
    Columns columns;
    std::vector<uint32_t> words(n);
    uint32_t before = 0;
    for (size_t k = 0; k < n; ++k) {
        const auto position = static_cast<uint32_t>(table.variants[k].position);
        words[k] = position - before;
        before = position;
    }
    columns.add(words);
    words.assign(p, 0);
    int64_t first_before = 0;
    for (size_t k = 0; k < p; ++k) {
        words[k] = zigzag(int64_t{table.pairs[k].first} - first_before);
        first_before = table.pairs[k].first;
    }
    columns.add(words);
    for (size_t k = 0; k < p; ++k) words[k] = table.pairs[k].second - table.pairs[k].first;
    columns.add(words);
    const auto add_facts = [&](uint32_t PairFacts::*member) {
        for (size_t k = 0; k < p; ++k) words[k] = table.facts[k].*member;
        columns.add(words);
    };
    if (table.has_r2) add_facts(&PairFacts::r2);
    if (table.has_dprime) add_facts(&PairFacts::dprime);
    if (table.has_r && table.has_r2) {
        // |R| is within a few 1e-6 of the square root of the printed r²: kept as the difference,
        // which takes a few bits where the value takes twenty. The sign bit stays the lowest.
        for (size_t k = 0; k < p; ++k) {
            const uint32_t code = table.facts[k].r;
            const auto predicted = static_cast<int64_t>(std::llround(std::sqrt(table.facts[k].r2 / 1e6) * 1e6));
            words[k] = zigzag(int64_t{code >> 1} - predicted) << 1 | (code & 1);
        }
        columns.add(words);
    } else if (table.has_r) {
        add_facts(&PairFacts::r);
    }
    int64_t max_n_hap = 0;
    if (table.has_n_hap) {
        // Most pairs count (nearly) every haplotype: kept as the shortfall from the most counted.
        for (const PairFacts& f : table.facts) max_n_hap = std::max(max_n_hap, f.n_hap);
        for (size_t k = 0; k < p; ++k) {
            const int64_t shortfall = max_n_hap - table.facts[k].n_hap;
            if (shortfall > UINT32_MAX) throw std::runtime_error("N_HAP spans more than 2^32 haplotypes");
            words[k] = static_cast<uint32_t>(shortfall);
        }
        columns.add(words);
    }
    words = {};
    const std::string data = base64(deflate_bytes(columns.bytes));
    columns.bytes = {};
    if (data.size() > max_data_chars) {
        throw std::runtime_error("the page's data would take " + std::to_string(data.size() >> 20) +
                                 " MB, more than a browser reads into one string: draw a part (--region, --max-distance)");
    }

    put(out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
             "style-src 'unsafe-inline'; img-src data: blob:\">\n"
             "<meta name=\"viewport\" content=\"width=device-width\">\n<title>LD heatmap</title>\n<style>\n");
    put(out, heatmap_page_css);
    put(out, "</style>\n</head>\n<body>\n<script id=\"hapld-meta\" type=\"application/json\">");
    put(out, page_metadata(table, settings, max_n_hap));
    put(out, "</script>\n<script id=\"hapld-data\" type=\"application/octet-stream\">");
    put(out, data);
    put(out, "</script>\n<script>\n");
    put(out, heatmap_page_js);
    put(out, "</script>\n</body>\n</html>\n");
}

}  // namespace hapld
