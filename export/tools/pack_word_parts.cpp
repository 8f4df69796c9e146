// Build step: deflates the built-in Word template's style parts once, at the highest level, up
// to their closing tag, and writes the blocks out as a C++ header. An export appends only what
// follows (the styles it adds and the closing tag), so no run compresses the same 275 KB twice.
//
//   pack_word_parts OUT.hpp
#include <zlib.h>

#include <cstdio>
#include <string>

#include "office/package.hpp"
#include "word/template.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pack_word_parts OUT.hpp\n");
        return 2;
    }
    using namespace doc_export;
    std::string arrays, table;
    int n = 0;
    for (const auto& part : detail::deflated_word_parts_plain()) {
        const std::string_view head = detail::ready_head(part.bytes);
        auto deflated = detail::deflate_raw(head, 9, false);
        if (!deflated) {
            std::fprintf(stderr, "pack_word_parts: %s\n", deflated.error().c_str());
            return 1;
        }
        const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(head.data()), head.size());
        arrays += "inline constexpr unsigned char ready_part_" + std::to_string(n) + "[] = {";
        for (std::size_t i = 0; i < deflated->size(); ++i) {
            if (i % 24 == 0) arrays += "\n";
            arrays += std::to_string(static_cast<unsigned char>((*deflated)[i])) + ",";
        }
        arrays += "\n};\n";
        table += "    {\"" + part.name + "\", " + std::to_string(head.size()) + ", " + std::to_string(crc) +
                 "u, ready_part_" + std::to_string(n) + ", sizeof ready_part_" + std::to_string(n) + "},\n";
        ++n;
    }
    const std::string out =
        "#pragma once\n// Made by pack_word_parts: the built-in style parts deflated up to their closing tag.\n"
        "#include <cstddef>\n#include <cstdint>\n\nnamespace doc_export::detail {\n" +
        arrays +
        "struct PackedPart {\n    const char* name;\n    std::size_t head_size;\n    std::uint32_t crc;\n"
        "    const unsigned char* deflated;\n    std::size_t deflated_size;\n};\n"
        "inline constexpr PackedPart packed_word_parts[] = {\n" +
        table + "};\n}  // namespace doc_export::detail\n";
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "pack_word_parts: can't write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
