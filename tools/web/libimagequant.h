// The browser build's stand-in for libimagequant, which has no WebAssembly
// build here: every call fails, so gif refuses a deep-colour animation with
// its own message ("cannot quantise its pictures to 256 colours") and writes
// 8-bit animations, which need no quantising, as on the command line.
#pragma once

enum liq_error { LIQ_OK = 0, LIQ_UNSUPPORTED = 107 };
struct liq_attr;
struct liq_histogram;
struct liq_result;
struct liq_image;
struct liq_color {
    unsigned char r, g, b, a;
};
struct liq_palette {
    unsigned count;
    liq_color entries[256];
};

inline liq_attr* liq_attr_create() { return nullptr; }
inline liq_error liq_set_max_colors(liq_attr*, int) { return LIQ_UNSUPPORTED; }
inline liq_histogram* liq_histogram_create(const liq_attr*) { return nullptr; }
inline liq_image* liq_image_create_rgba(const liq_attr*, const void*, int, int, double) { return nullptr; }
inline liq_error liq_histogram_add_image(liq_histogram*, const liq_attr*, liq_image*) {
    return LIQ_UNSUPPORTED;
}
inline void liq_image_destroy(liq_image*) {}
inline liq_error liq_histogram_quantize(liq_histogram*, liq_attr*, liq_result**) { return LIQ_UNSUPPORTED; }
inline liq_error liq_set_dithering_level(liq_result*, float) { return LIQ_UNSUPPORTED; }
inline const liq_palette* liq_get_palette(liq_result*) { return nullptr; }
inline liq_error liq_write_remapped_image(liq_result*, liq_image*, void*, unsigned long) {
    return LIQ_UNSUPPORTED;
}
inline void liq_result_destroy(liq_result*) {}
inline void liq_histogram_destroy(liq_histogram*) {}
inline void liq_attr_destroy(liq_attr*) {}
