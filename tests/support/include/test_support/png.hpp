#pragma once
// Pictures drawn with cairo for the tests that need real image files. Header only, so that
// test_support itself does not link cairo: include it only from tests that do.
#include <cairo.h>

#include <string>

namespace test_support {

// A cairo write callback that appends to the std::string behind `closure`.
inline cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A PNG of one colour (components from 0 to 1).
inline std::string solid_png(int width, int height, double red, double green, double blue) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, red, green, blue);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string out;
    cairo_surface_write_to_png_stream(s, append_to_string, &out);
    cairo_surface_destroy(s);
    return out;
}

}  // namespace test_support
