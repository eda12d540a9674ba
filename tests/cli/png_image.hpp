// A PNG read back into pixels, for the drawing tests to look at the colour of a cell.
#pragma once

#include "happlot/draw.hpp"
#include "happlot/heatmap_grid.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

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

// A cell of the four-variant drawing the tests make: the pair (i, j) and its value.
struct Expected {
    size_t i, j;
    double value;  // negative: absent, white
};

// Each cell's centre is red over white, as light as 1 - value (white where absent).
inline void expect_cell_colours(const Image& image, const PageLayout& layout, const std::vector<Expected>& cells,
                                const std::string& what) {
    ASSERT_EQ(image.width, static_cast<int>(layout.width)) << what;
    ASSERT_EQ(image.height, static_cast<int>(layout.height)) << what;
    CellGrid grid;
    grid.columns = 4;
    grid.top_cells = 3;
    for (const Expected& e : cells) {
        const Point c = cell_centre(cell_of_columns(grid, e.i, e.j));
        const Rgb got = image.at(layout.triangle_left + c.x * layout.cell_width, layout.triangle_top + c.y * layout.cell_width);
        const int other = e.value < 0 ? 255 : static_cast<int>(255 * (1 - e.value) + 0.5);
        EXPECT_EQ(got.r, 255) << what << " pair " << e.i << "," << e.j;
        EXPECT_NEAR(got.g, other, 2) << what << " pair " << e.i << "," << e.j;
        EXPECT_NEAR(got.b, other, 2) << what << " pair " << e.i << "," << e.j;
    }
}

}  // namespace hapld
