#include "csp.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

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

// A policy read as a browser reads it: directives split at ";", each a name and its sources.
std::map<std::string, std::set<std::string>> directives(std::string_view policy, std::vector<std::string>& names) {
    std::map<std::string, std::set<std::string>> out;
    std::size_t start = 0;
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::istringstream words{std::string(policy.substr(start, end - start))};
        std::string name, source;
        if (words >> name) {
            names.push_back(name);
            auto& sources = out[name];
            while (words >> source) sources.insert(source);
        }
        start = end + 1;
    }
    return out;
}

TEST(Csp, Policy) {
    using Sources = std::set<std::string>;
    for (const std::vector<std::string>& hashes :
         {std::vector<std::string>{}, std::vector<std::string>{"'sha256-a'", "'sha256-b'"}}) {
        std::vector<std::string> names;
        auto d = directives(csp::policy(hashes), names);
        EXPECT_EQ(names.size(), d.size()) << "a directive is named twice, and browsers keep only the first";
        Sources scripts{"'self'"};
        scripts.insert(hashes.begin(), hashes.end());
        // Scripts only from the page and its own inline scripts: no eval, no other inline code.
        EXPECT_EQ(d["script-src"], scripts);
        // Commands go over the shell's channel: the page reaches no server, not even its own origin.
        EXPECT_EQ(d["connect-src"], Sources{"'none'"});
        EXPECT_EQ(d["default-src"], Sources{"'self'"});
        // Images from the page, inline data, in-page objects and the vault scheme only.
        EXPECT_EQ(d["img-src"], (Sources{"'self'", "data:", "blob:", "vault:"}));
        EXPECT_EQ(d["style-src"], (Sources{"'self'", "'unsafe-inline'"}));
        EXPECT_EQ(d["font-src"], (Sources{"'self'", "data:"}));
        for (const char* none : {"base-uri", "form-action", "object-src"})
            EXPECT_EQ(d[none], Sources{"'none'"}) << none;
        EXPECT_EQ(d.size(), 9u) << "every directive is checked above";
    }
}

}  // namespace
}  // namespace app_shell
