/*
 * Checks which sign-in URLs pass and the exact sentence that refuses each of the others. A table
 * pairs each URL with its refusal, or with null when it must be accepted, and one loop runs them
 * all through the validator.
 */
#include <gtest/gtest.h>

#include "harness/vibe/auth.hpp"

using harness::vibe::auth::validate_sign_in_url;

TEST(VibeSignInUrl, AcceptsOnlyHttpsOnTheSignInDomain) {
    struct Case {
        const char* url;
        const char* refusal;  // nullptr: accepted
    };
    // The host is compared without regard to case and reported in lower case, while the scheme has
    // to be written in lower case. A subdomain counts only after a dot and with no empty label:
    // evilmistral.ai and a..mistral.ai both fail. The message for whitespace and control
    // characters leaves the URL out.
    const Case cases[] = {
        {"https://auth.mistral.ai:443/signin?x=1#y", nullptr},
        {"https://AUTH.Mistral.AI/path", nullptr},
        {"https://mistral.ai", nullptr},
        {"https://console.mistral.ai?next=/x", nullptr},
        {"http://auth.mistral.ai/x", "refusing non-https sign-in URL: http://auth.mistral.ai/x"},
        {"HTTPS://auth.mistral.ai/x", "refusing non-https sign-in URL: HTTPS://auth.mistral.ai/x"},
        {"https://evil.com@auth.mistral.ai/x",
         "refusing sign-in URL with invalid authority: https://evil.com@auth.mistral.ai/x"},
        {"https://auth.mistral.ai\\@evil.com/",
         "refusing sign-in URL with invalid authority: https://auth.mistral.ai\\@evil.com/"},
        {"https:///path", "refusing sign-in URL with invalid authority: https:///path"},
        {"https://auth.mistral.ai:/x", "refusing sign-in URL with invalid port: https://auth.mistral.ai:/x"},
        {"https://auth.mistral.ai:44x3/x", "refusing sign-in URL with invalid port: https://auth.mistral.ai:44x3/x"},
        {"https://auth.mistral.ai:443:1/x", "refusing sign-in URL with invalid port: https://auth.mistral.ai:443:1/x"},
        {"https://evilmistral.ai/x", "refusing sign-in URL for untrusted host: evilmistral.ai"},
        {"https://mistral.ai.evil.com/x", "refusing sign-in URL for untrusted host: mistral.ai.evil.com"},
        {"https://.mistral.ai/x", "refusing sign-in URL for untrusted host: .mistral.ai"},
        {"https://a..mistral.ai/x", "refusing sign-in URL for untrusted host: a..mistral.ai"},
        {"https://EVIL.com/x", "refusing sign-in URL for untrusted host: evil.com"},
        {"https://auth.mistral.ai/a b", "refusing sign-in URL containing whitespace or control characters"},
        {"https://auth.mistral.ai/\tx", "refusing sign-in URL containing whitespace or control characters"},
        {"https://auth.mistral.ai/\x7f", "refusing sign-in URL containing whitespace or control characters"},
    };
    for (const auto& c : cases) {
        auto r = validate_sign_in_url(c.url);
        if (!c.refusal) {
            // error() may be read only when there is no value, hence the choice inside the
            // message.
            EXPECT_TRUE(r.has_value()) << c.url << ": " << (r ? "" : r.error());
        } else {
            // Ends the test at an unexpected acceptance, since the next line reads error().
            ASSERT_FALSE(r.has_value()) << c.url;
            EXPECT_EQ(r.error(), c.refusal) << c.url;
        }
    }
}
