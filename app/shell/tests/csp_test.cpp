#include "csp.hpp"

#include <gtest/gtest.h>

namespace app_shell {
namespace {

TEST(Csp, InlineScriptHashes) {
    const std::string alert = "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='";
    const std::string empty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
    struct Case {
        const char* what;
        const char* html;
        std::vector<std::string> hashes;
    };
    const Case cases[] = {
        {"a module script", "<head><script type=\"module\">alert(1)</script></head>", {alert}},
        {"upper case tags", "<SCRIPT>alert(1)</SCRIPT >", {alert}},
        {"an empty script", "<script></script>", {empty}},
        {"a script with a source", "<script src=\"/assets/a.js\"></script>", {}},
        {"a data attribute named like a source", "<script data-src=\"x\">alert(1)</script>", {alert}},
        {"a quoted > in an attribute", "<script data-x=\"a>b\">alert(1)</script>", {alert}},
        {"the same script twice", "<script>alert(1)</script><script>alert(1)</script>", {alert}},
        {"two scripts in order", "<script></script><script>alert(1)</script>", {empty, alert}},
        {"not a script element", "<scripts>alert(1)</scripts>", {}},
        {"an unclosed script", "<script>alert(1)", {}},
        {"no scripts", "<p>hello</p>", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(csp::inline_script_hashes(c.html), c.hashes) << c.what;
}

TEST(Csp, Policy) {
    const std::vector<std::string> hashes{"'sha256-a'", "'sha256-b'"};
    EXPECT_EQ(csp::policy(hashes),
              "default-src 'self'; connect-src 'none'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob: vault:; script-src 'self' 'sha256-a' 'sha256-b'; "
              "font-src 'self' data:; base-uri 'none'; form-action 'none'; object-src 'none'");
}

}  // namespace
}  // namespace app_shell
