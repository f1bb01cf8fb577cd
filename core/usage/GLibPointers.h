#pragma once

#include <gio/gio.h>

#include <memory>

namespace morvanta::glib {

// Owners of what GLib and GDBus hand out, released with GLib's own calls.
struct ErrorRelease {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct VariantRelease {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
struct TextRelease {
    void operator()(gchar* text) const noexcept { g_free(text); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorRelease>;
using VariantPointer = std::unique_ptr<GVariant, VariantRelease>;
using TextPointer = std::unique_ptr<gchar, TextRelease>;

}  // namespace morvanta::glib
