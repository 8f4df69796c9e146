// Front matter and notebooks of vault files: parse, render, read notes.
#include <cstdint>
#include <string_view>

#include "vault_core/doc.hpp"
#include "vault_core/notebook.hpp"

// Parses the input as a document, renders what parsed and parses that rendering again. Notes are
// read from the raw input too, so bytes that fail to parse still reach the notebook reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto doc = vault_core::doc::Doc::parse(text)) {
        if (auto out = doc->render()) (void)vault_core::doc::Doc::parse(*out);
        (void)vault_core::notebook::notes(doc->body);
    }
    (void)vault_core::notebook::notes(text);
    return 0;
}
