// The text check of IDs and titles against Cairo itself: what it accepts is what Cairo draws.
#include "happlot/draw.hpp"
#include "happlot/drawable_text.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hapld {

namespace {

// Cairo's fonts are loaded here; free them at the end, as the program does.
struct ReleaseCaches : ::testing::Environment {
    void TearDown() override { release_drawing_caches(); }
};
[[maybe_unused]] ::testing::Environment* const release_caches =
    ::testing::AddGlobalTestEnvironment(new ReleaseCaches);

// Cairo's verdict through the conversion that cairo_show_text and cairo_text_extents make.
struct CairoText {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    ~CairoText() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    bool draws(const std::string& text) const {
        cairo_glyph_t* glyphs = nullptr;
        int count = 0;
        const cairo_status_t status = cairo_scaled_font_text_to_glyphs(
            cairo_get_scaled_font(cr), 0, 0, text.data(), static_cast<int>(text.size()), &glyphs, &count, nullptr,
            nullptr, nullptr);
        cairo_glyph_free(glyphs);
        return status == CAIRO_STATUS_SUCCESS;
    }
};

// UTF-8's bit layout for any value up to 21 bits, surrogates included.
std::string encoded(uint32_t code) {
    std::string s;
    if (code < 0x80) {
        s += static_cast<char>(code);
    } else if (code < 0x800) {
        s += static_cast<char>(0xC0 | code >> 6);
        s += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        s += static_cast<char>(0xE0 | code >> 12);
        s += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | code >> 18);
        s += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (code & 0x3F));
    }
    return s;
}

std::vector<std::string> byte_sequences() {
    std::vector<std::string> all;
    auto add = [&](std::initializer_list<int> bytes) {
        std::string s;
        for (const int b : bytes) s += static_cast<char>(b);
        all.push_back(s);
    };
    // Every pair of bytes (NUL aside: the drawing passes C strings); every lead byte of a
    // longer form with every second byte, and then a third and fourth in or out of range.
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) add({a, b});
    }
    for (int a = 0xE0; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            for (const int c : {0x41, 0x80, 0xBF, 0xC0}) add({a, b, c});
            for (const int d : {0x41, 0x80, 0xBF}) add({a, b, 0x80, d});
        }
    }
    // The code points around surrogates, noncharacters and the end of each plane, encoded
    // alone and between letters; the largest 21-bit values beyond U+10FFFF.
    std::vector<uint32_t> codes;
    for (uint32_t c = 0xD7F0; c < 0xE010; ++c) codes.push_back(c);
    for (uint32_t c = 0xFDC0; c < 0xFE00; ++c) codes.push_back(c);
    for (uint32_t plane = 0; plane <= 0x10; ++plane) {
        for (uint32_t c = plane << 16 | 0xFFF0; c <= (plane << 16 | 0xFFFF); ++c) codes.push_back(c);
    }
    for (uint32_t c = 0x110000; c < 0x110010; ++c) codes.push_back(c);
    codes.push_back(0x1FFFFF);
    for (const uint32_t c : codes) {
        const std::string code = encoded(c);
        all.push_back(code);
        all.push_back("a" + code + "b");
        // Cut short before the letter after it.
        std::string cut = "a";
        cut.append(code, 0, code.size() - 1);
        all.push_back(cut + "b");
    }
    // Overlong forms of '/' and of U+07FF, U+FFFF.
    for (const std::string s : {"\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF"}) {
        all.push_back(s);
    }
    all.push_back("rs123_\xC3\xA9t\xC3\xA9");
    return all;
}

TEST(HapplotText, DrawableTextIsWhatCairoDraws) {
    const CairoText cairo;
    size_t refused = 0;
    for (const std::string& text : byte_sequences()) {
        const bool draws = cairo.draws(text);
        EXPECT_EQ(is_drawable_text(text), draws) << quoted_bytes(text);
        refused += !draws;
    }
    // Both verdicts occur in numbers.
    EXPECT_GT(refused, 10000u);
    EXPECT_TRUE(is_drawable_text(""));
}

TEST(HapplotText, QuotedBytesShowWhatIsNotPrintable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rs1", "'rs1'"},
        {"a\xFF" "b", "'a\\xFFb'"},
        {"\xC3\xA9\t\\", "'\\xC3\\xA9\\x09\\x5C'"},
        {std::string(41, 'x'), "'" + std::string(40, 'x') + "...'"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(quoted_bytes(text), shown);
}

}  // namespace

}  // namespace hapld
