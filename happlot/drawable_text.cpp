/*
 * Decides whether bytes are text Cairo will take, and makes arbitrary bytes printable for
 * messages. The check is one forward pass that decodes each sequence from its lead byte and stops
 * at the first bad one; the quoting works byte by byte, so it needs no valid text.
 */
#include "happlot/drawable_text.hpp"

#include <cstdint>

namespace hapld {

namespace {

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

bool noncharacter(uint32_t code) {
    // The mask drops the lowest bit, so one comparison catches both last code points of a plane:
    // 0x1FFFE and 0x1FFFF each give 0xFFFE.
    return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

}  // namespace

bool is_drawable_text(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        size_t length;
        uint32_t code;
        uint32_t lowest;  // below it the form is overlong
        if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F, lowest = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F, lowest = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07, lowest = 0x10000;
        else return false;  // a continuation byte, C0/C1 (always overlong) or F5..FF
        // Tested before the continuation bytes are read, so a sequence cut off by the end is not
        // read past it.
        if (static_cast<size_t>(end - p) < length) return false;
        for (size_t k = 1; k < length; ++k) {
            if (!continuation(p[k])) return false;
            code = code << 6 | (p[k] & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || noncharacter(code)) {
            return false;
        }
        p += length;
    }
    return true;
}

std::string quoted_bytes(std::string_view text, size_t shown) {
    static const char hex[] = "0123456789ABCDEF";
    std::string quoted = "'";
    for (const char c : text.substr(0, shown)) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so a literal \x41 in the text cannot be taken for an
        // escaped byte.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            quoted += c;
        } else {
            quoted += "\\x";
            quoted += hex[byte >> 4];
            quoted += hex[byte & 0xF];
        }
    }
    if (text.size() > shown) quoted += "...";
    return quoted + "'";
}

}  // namespace hapld
