#pragma once
// The image references of an HTML artifact that inline_images reads (not public).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace doc_export {

// Position of the next `src=` attribute (at the start or after white space), or nothing.
std::optional<std::size_t> find_src_attr(std::string_view text);
// Position of the next CSS `url(` call (not preceded by a letter or digit), or nothing.
std::optional<std::size_t> find_css_url(std::string_view text);
// The vault image path a reference names, taken relative to `base`, or nothing.
std::optional<std::string> resolve_image(std::string_view base, std::string_view reference);
// "data:{media type};base64,{bytes}", the media type chosen by the path's extension.
std::string data_uri(std::string_view path, std::string_view bytes);

}  // namespace doc_export
