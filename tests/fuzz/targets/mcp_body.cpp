// JSON-RPC bodies sent to the tool server: parsed, classified and answered (tool work not run).
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "mcp.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_mcp/server.hpp"
#include "vault_mcp/tools.hpp"

using namespace vault_mcp;

// Parses the input as one JSON-RPC message, classifies it, reads its meta version and has requests
// other than initialize answered by tools set up over a temporary folder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static test_support::TempDir dir;
    // Built once and shared by the inputs of a process; it takes the path of dir, which therefore
    // has to be declared first.
    static const VaultTools tools(dir.path(), std::make_shared<SharedQueryLog>(), std::make_shared<TurnTopicsCell>(),
                                  std::nullopt, std::make_shared<PixabayKeyCell>(std::nullopt),
                                  std::make_shared<ObserverCell>());
    if (size > kMaxRequestBody) return 0;
    auto msg = common::parse_ordered(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!msg) return 0;
    const auto kind = mcp::classify(*msg);
    (void)mcp::meta_version(*msg);
    // The kind is tested first, so the method is looked up only on a message classified as a
    // request.
    if (kind == mcp::Kind::Request && (*msg)["method"] != "initialize") {
        for (bool stateless : {false, true}) (void)mcp::handle(*msg, tools, stateless);
    }
    return 0;
}
