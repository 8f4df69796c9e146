/*
 * Unpacks the Brotli-compressed web UI into memory and looks its files up by path. Site::load runs
 * decompress over the rows of the table and returns either a Site that holds /index.html or an
 * error sentence, so page() on a loaded Site is not null.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace app_shell::assets {

std::expected<std::string, std::string> decompress(std::string_view brotli) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!st) return std::unexpected(std::string("out of memory"));
    std::string out;
    std::size_t avail_in = brotli.size();
    auto* next_in = reinterpret_cast<const uint8_t*>(brotli.data());
    for (;;) {
        char buf[64 * 1024];
        std::size_t avail_out = sizeof buf;
        auto* next_out = reinterpret_cast<uint8_t*>(buf);
        auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // avail_out is what the decoder left unused, so the difference is what this round wrote:
        // with 1000 bytes left of 65536, 64536 are appended.
        out.append(buf, sizeof buf - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // The whole input was offered at the start, so a decoder that wants more has met a stream
        // that was cut short.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected(std::string("truncated Brotli data"));
        return std::unexpected(std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get()))));
    }
}

std::expected<Site, std::string> Site::load(std::span<const Embedded> table) {
    Site site;
    for (const auto& e : table) {
        auto body = decompress(e.compressed);
        if (!body) return std::unexpected(std::string(e.path) + ": " + body.error());
        // emplace keeps the first row if two share a path.
        site.assets_.emplace(std::string(e.path), Asset{std::string(e.content_type), std::move(*body)});
    }
    if (!site.page()) return std::unexpected(std::string("the web UI has no /index.html"));
    return site;
}

const Asset* Site::find(std::string_view path) const {
    if (path.empty() || path == "/") path = "/index.html";
    auto it = assets_.find(path);
    return it == assets_.end() ? nullptr : &it->second;
}

}  // namespace app_shell::assets
