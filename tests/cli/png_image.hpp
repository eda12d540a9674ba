// A PNG read back into pixels, for the drawing tests to look at the colour of a cell.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hapld {

struct Rgb {
    int r, g, b;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    Rgb at(double x, double y) const {
        const uint32_t p = pixels.at(static_cast<size_t>(static_cast<int>(y) * width + static_cast<int>(x)));
        return {static_cast<int>(p >> 16 & 0xff), static_cast<int>(p >> 8 & 0xff), static_cast<int>(p & 0xff)};
    }
};

// An empty image (width 0) when the file is not a PNG Cairo reads.
inline Image load_png(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    Image image;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        image.width = cairo_image_surface_get_width(s);
        image.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < image.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
            image.pixels.insert(image.pixels.end(), row, row + image.width);
        }
    }
    cairo_surface_destroy(s);
    return image;
}

}  // namespace hapld
